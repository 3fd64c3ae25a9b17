#include <ostream>

#include "cmd/flow/control.h"
#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/pacing.h"
#include "cmd/flow/wait.h"

namespace cmd::flow {
namespace {

// Starts the flows one by one, noting the latest run each had before, then
// follows the runs the starts made until they end.
platform::Status startAndWait(std::ostream& out, std::ostream& err,
                              const rest::NimbSession& session, const std::string& project,
                              const std::vector<std::string>& flows, const WaitOptions& options,
                              bool json) {
  // With --json the report is the only output.
  std::ostream discard(nullptr);
  std::ostream& started = json ? discard : out;
  std::vector<WaitFor> targets;
  for (const std::string& flow : flows) {
    auto before = getFlowRunID(session, project, flow);
    if (!before.ok()) return before.error();
    targets.push_back(WaitFor{flow, std::move(*before), true});
    auto sent = controlFlows(session, project, {flow}, kStart, started);
    if (!sent.ok()) return sent;
  }
  const WaitOutcome outcome = waitForRuns(session, project, targets, options, err);
  return finishWait(out, outcome, project, json);
}

}  // namespace

platform::Status start(const rest::Run& run, const std::string& project, const StartFlags& flags,
                       const Args& args, std::ostream& out, std::ostream& err) {
  const bool wait = flags.wait;
  if (auto misused = onlyWith({"wait", wait}, {{"timeout", flags.pace.timeout_given},
                                               {"interval", flags.pace.interval_given}});
      !misused.ok()) {
    return misused;
  }
  WaitOptions options;
  if (wait) {
    auto parsed = waitOptions(flags.pace, run.min_interval);
    if (!parsed.ok()) return parsed.error();
    options = *parsed;
  }
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();
  if (!wait) return controlFlows(*session, project, *flows, kStart, out);
  // Waiting for nothing would pass for success.
  if (flows->empty()) return platform::Error("no flows to start in project " + project);
  return startAndWait(out, err, *session, project, *flows, options, run.flags.json);
}

}  // namespace cmd::flow
