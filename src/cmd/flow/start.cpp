#include <ostream>

#include "cmd/flow/control.h"
#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/pacing.h"
#include "cmd/flow/wait.h"

namespace cmd::flow {
namespace {

// Starts the flows one by one, noting the latest run each had before, then
// follows the runs the starts made until they end.
platform::Status startAndWait(platform::cli::Command& cmd, const rest::NimbSession& session,
                              const std::string& project, const std::vector<std::string>& flows,
                              const WaitOptions& options, bool json) {
  // With --json the report is the only output.
  std::ostream discard(nullptr);
  std::ostream& started = json ? discard : cmd.Out();
  std::vector<WaitFor> targets;
  for (const std::string& flow : flows) {
    auto before = getFlowRunID(session, project, flow);
    if (!before.ok()) return before.error();
    targets.push_back(WaitFor{flow, std::move(*before), true});
    auto sent = controlFlows(session, project, {flow}, kStart, started);
    if (!sent.ok()) return sent;
  }
  const WaitOutcome outcome = waitForRuns(session, project, targets, options, cmd.Err());
  return finishWait(cmd.Out(), outcome, project, json);
}

}  // namespace

platform::Status start(platform::cli::Command& cmd, const platform::cli::Args& args) {
  const std::string project = cmd.Flags().GetString("project");
  const bool wait = cmd.Flags().GetBool("wait");
  if (auto misused = onlyWith(cmd.Flags(), "wait", {"timeout", "interval"}); !misused.ok()) {
    return misused;
  }
  WaitOptions options;
  if (wait) {
    auto parsed = waitOptions(cmd.Flags());
    if (!parsed.ok()) return parsed.error();
    options = *parsed;
  }
  auto session = rest::New();
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();
  if (!wait) return controlFlows(*session, project, *flows, kStart, cmd.Out());
  // Waiting for nothing would pass for success.
  if (flows->empty()) return platform::Error("no flows to start in project " + project);
  return startAndWait(cmd, *session, project, *flows, options, cmd.Flags().GetBool("json"));
}

}  // namespace cmd::flow
