#include "cmd/flow/wait_report.h"

#include <signal.h>

#include <ostream>
#include <vector>

#include "cmd/flow/junit_report.h"
#include "cmd/flow/report.h"
#include "platform/base/quote.h"
#include "platform/stop/signals.h"

namespace cmd::flow {
namespace {

// Exit statuses of a wait: some run did not succeed, or the time-out passed
// first. A signal ends it with 128 plus the signal's number.
constexpr int kExitFailed = 2;
constexpr int kExitTimedOut = 3;

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// What a wait that did not see every run end leaves: the runs that go on
// (unless `listed` already), and the command that stops them; "" when none.
std::string goingOn(const WaitOutcome& outcome, const std::string& command,
                    const std::string& project, bool listed) {
  std::vector<std::string> going;
  std::string names;
  bool dashed = false;  // a name that would read as a flag
  for (const FlowEnd& flow : outcome.flows) {
    if (flow.ended) continue;
    const std::string& run = flow.report.run_id.value_or("");
    going.push_back(
        platform::EscapeControls(flow.report.name) +
        (run.empty() || outcome.by_run_id ? "" : " (" + platform::EscapeControls(run) + ")"));
    names += " " + platform::ShellWord(flow.report.name);
    dashed = dashed || flow.report.name.starts_with('-');
  }
  if (going.empty()) return "";
  // The service stops flows, not runs: without a flow's name there is no
  // command to give.
  if (outcome.by_run_id) return listed ? "" : "; these keep running: " + joined(going);
  const std::string stop =
      command + " flow stop -p " + platform::ShellWord(project) + (dashed ? " --" : "") + names;
  return (listed ? "" : "; these keep running: " + joined(going)) + "; to stop them: " + stop;
}

// Prints the report of every flow and gives the command's outcome (as
// finishWait says).
platform::Status endOf(std::ostream& out, const WaitOutcome& outcome, const WaitReport& report) {
  const std::string& command = report.command;
  const std::string& project = report.project;
  std::vector<FlowReport> reports;
  std::vector<std::string> waiting, unsucceeded;
  for (const FlowEnd& flow : outcome.flows) {
    reports.push_back(flow.report);
    reports.back().running = !flow.ended;
    if (flow.ended && !flow.succeeded) reports.back().tasks = flow.tasks;
    const std::string name = platform::EscapeControls(flow.report.name);
    if (!flow.ended) {
      waiting.push_back(name);
    } else if (!flow.succeeded) {
      const std::string why = flow.problem.empty() ? flow.report.status : flow.problem;
      unsucceeded.push_back(name + " (" + why + ")");
    }
  }
  printReports(out, reports, report.json);
  out.flush();
  if (outcome.end == WaitEnd::Interrupted) {
    const int signal = outcome.signal == 0 ? SIGINT : outcome.signal;
    return platform::Error((signal == SIGTERM ? "stopped waiting on SIGTERM" : "stopped waiting") +
                               goingOn(outcome, command, project, false),
                           platform::stop::ExitStatusFor(signal));
  }
  if (outcome.end == WaitEnd::TimedOut) {
    const std::string what = waiting.empty() ? "the flows" : joined(waiting);
    return platform::Error(
        "timed out waiting for " + what + goingOn(outcome, command, project, true), kExitTimedOut);
  }
  if (outcome.end == WaitEnd::Failed) {
    const platform::Error& error = *outcome.error;
    return platform::Error(error.message() + goingOn(outcome, command, project, false),
                           error.exit_status());
  }
  if (!unsucceeded.empty()) {
    return platform::Error("did not succeed: " + joined(unsucceeded), kExitFailed);
  }
  return platform::Ok();
}

}  // namespace

platform::Status finishWait(std::ostream& out, const WaitOutcome& outcome,
                            const WaitReport& report) {
  // An error before anything was followed has no report.
  if (outcome.end == WaitEnd::Failed && outcome.flows.empty()) return *outcome.error;
  platform::Status ended = endOf(out, outcome, report);
  if (report.junit.empty()) return ended;
  const platform::Status written = writeJunitReport(
      report.junit, outcome, report.project, report.started, std::chrono::system_clock::now());
  if (written.ok()) return ended;
  if (ended.ok()) return written;
  // The wait's own end decides the exit status; the lost report is told too.
  return platform::Error(ended.error().message() + "; and " + written.error().message(),
                         ended.error().exit_status());
}

}  // namespace cmd::flow
