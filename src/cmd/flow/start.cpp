#include <ostream>

#include "cmd/flow/control.h"
#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/pacing.h"
#include "cmd/flow/wait_loop.h"
#include "platform/base/quote.h"
#include "platform/stop/signals.h"

namespace cmd::flow {
namespace {

// Starts the flows one by one, noting the latest run each had before, then
// follows the runs the starts made until they end. The time-out counts from
// here and bounds every request; whatever ends the command (an error, the
// time-out, a signal), the runs started so far are reported.
platform::Status startAndWait(const rest::Run& run, const std::string& project, const Args& args,
                              const WaitOptions& options, std::ostream& out, std::ostream& err) {
  WaitingCommand waiting(run, project, options);
  const Pace& pace = waiting.pace;
  WaitOutcome& outcome = waiting.outcome;
  auto finish = [&] { return waiting.finish(out); };
  const bool json = run.flags.json;

  auto begun = beginWait(run, project, args, pace, outcome, err);
  if (!begun) return finish();
  const rest::NimbSession& session = begun->session;
  const std::vector<std::string>& flows = begun->flows;
  // Waiting for nothing would pass for success.
  if (flows.empty()) return platform::Error("no flows to start in project " + project);

  // With --json the report is the only output.
  std::ostream discard(nullptr);
  std::ostream& started = json ? discard : out;
  std::vector<WaitFor> targets;
  for (const std::string& flow : flows) {
    std::string before;
    if (!retrying(pace, outcome, err, "looking up " + platform::EscapeControls(flow),
                  [&]() -> platform::Status {
                    auto latest = getFlowRunID(session, project, flow);
                    if (!latest.ok()) return latest.error();
                    before = std::move(*latest);
                    return platform::Ok();
                  })) {
      return finish();
    }
    if (auto sent = controlFlows(session, project, {flow}, kStart, started); !sent.ok()) {
      endWith(pace, outcome, sent.error());
      return finish();
    }
    targets.push_back(WaitFor{flow, std::move(before), true});
    outcome.flows.push_back(notSeenYet(targets.back()));
    if (platform::stop::CaughtSignal() != 0) {
      endWith(pace, outcome, platform::Error("interrupted"));
      return finish();
    }
  }
  outcome = waitForRuns(session, project, targets, pace, err);
  return finish();
}

}  // namespace

platform::Status start(const rest::Run& run, const std::string& project, const StartFlags& flags,
                       const Args& args, std::ostream& out, std::ostream& err) {
  if (auto misused = onlyWith({"wait", flags.wait}, {{"timeout", flags.pace.timeout_given},
                                                     {"interval", flags.pace.interval_given},
                                                     {"junit", flags.pace.junit_given}});
      !misused.ok()) {
    return misused;
  }
  if (flags.wait) {
    auto options = waitOptions(flags.pace, run.min_interval);
    if (!options.ok()) return options.error();
    return startAndWait(run, project, args, *options, out, err);
  }
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();
  return controlFlows(*session, project, *flows, kStart, out);
}

}  // namespace cmd::flow
