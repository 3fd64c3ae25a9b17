#include <ostream>

#include "cmd/flow/control.h"
#include "cmd/flow/duration.h"
#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/wait.h"

namespace cmd::flow {
namespace {

// Exit statuses of `flow start --wait`: some run did not succeed, the time-out
// passed first, or the user stopped the wait with Ctrl-C.
constexpr int kExitFailed = 2;
constexpr int kExitTimedOut = 3;
constexpr int kExitInterrupted = 130;

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

platform::Result<WaitOptions> waitOptions(platform::cli::FlagSet& flags) {
  WaitOptions options;
  const std::string timeout = flags.GetString("timeout");
  if (!timeout.empty()) {
    auto parsed = parseDuration(timeout);
    if (!parsed.ok()) return parsed.error();
    options.timeout = *parsed;
  }
  auto interval = parseDuration(flags.GetString("interval"));
  if (!interval.ok()) return interval.error();
  if (interval->count() <= 0) return platform::Error("the interval must be longer than zero");
  options.interval = *interval;
  return options;
}

// Starts the flows one by one, noting the run each had before, then follows
// the runs until they end.
platform::Status startAndWait(platform::cli::Command& cmd, const rest::NimbSession& session,
                              const std::string& project, const std::vector<std::string>& flows,
                              const WaitOptions& options, bool json) {
  // With --json the report is the only output.
  std::ostream discard(nullptr);
  std::ostream& started = json ? discard : cmd.Out();
  std::vector<RunBefore> before;
  for (const std::string& flow : flows) {
    auto run = runBefore(session, project, flow);
    if (!run.ok()) return run.error();
    before.push_back(std::move(*run));
    auto sent = controlFlows(session, project, {flow}, kStart, started);
    if (!sent.ok()) return sent;
  }
  const WaitOutcome outcome = waitForRuns(session, project, before, options, cmd.Err());
  if (outcome.end == WaitEnd::Interrupted) {
    return platform::Error("stopped waiting; the flows keep running", kExitInterrupted);
  }
  std::vector<FlowReport> reports;
  std::vector<std::string> waiting, unsucceeded;
  for (const FlowEnd& flow : outcome.flows) {
    reports.push_back(flow.report);
    if (!flow.ended) {
      waiting.push_back(flow.report.name);
    } else if (!flow.succeeded) {
      unsucceeded.push_back(flow.report.name + " (" + flow.report.status + ")");
    }
  }
  printReports(cmd.Out(), reports, json);
  if (outcome.end == WaitEnd::TimedOut) {
    return platform::Error("timed out waiting for " + joined(waiting), kExitTimedOut);
  }
  if (!unsucceeded.empty()) {
    return platform::Error("did not succeed: " + joined(unsucceeded), kExitFailed);
  }
  return platform::Ok();
}

}  // namespace

platform::Status start(platform::cli::Command& cmd, const platform::cli::Args& args) {
  const std::string project = cmd.Flags().GetString("project");
  const bool wait = cmd.Flags().GetBool("wait");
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
