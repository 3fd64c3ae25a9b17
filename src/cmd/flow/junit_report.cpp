/*
 * Turns the outcome of a wait into a JUnit document and writes it to a file. Each flow of the
 * outcome becomes one case, whose result comes from whether its run ended and succeeded, and whose
 * time comes from its tasks' start times. The reason for a run still going is taken from the
 * outcome as a whole, so all such cases share it. Rendering is separate from writing, so the
 * document can be had without touching the file system.
 */
#include "cmd/flow/junit_report.h"

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "cmd/flow/failed_tasks.h"
#include "platform/fs/fs.h"
#include "platform/junit/report.h"

namespace cmd::flow {
namespace {

// Why runs were still going when the command ended.
std::string stillRunning(const WaitOutcome& outcome) {
  switch (outcome.end) {
    case WaitEnd::TimedOut:
      return "still running: the wait timed out";
    case WaitEnd::Interrupted:
      return outcome.signal == SIGTERM ? "still running: the wait was stopped by SIGTERM"
                                       : "still running: the wait was stopped by SIGINT";
    case WaitEnd::Failed:
      return "still running: the wait failed: " +
             (outcome.error ? outcome.error->message() : std::string("unknown error"));
    // Leaves the switch for the plain text below, as this end gives no reason to add.
    case WaitEnd::Ended:
      break;
  }
  return "still running";
}

// Seconds from the run's first task's start to `until`; 0 before any task
// started.
double runSeconds(const std::vector<Task>& tasks, WallTime until) {
  // Zero stands for no start found yet, which works because only start times above 0 are taken.
  int64_t first_ms = 0;
  for (const Task& task : tasks) {
    if (task.StartTime > 0 && (first_ms == 0 || task.StartTime < first_ms)) {
      first_ms = task.StartTime;
    }
  }
  if (first_ms == 0) return 0;
  const auto until_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count();
  // A start later than `until` counts as 0 seconds, not a negative time. A first start at 5000 ms
  // and an end at 7500 ms give 2.5.
  return std::max<int64_t>(0, until_ms - first_ms) / 1000.0;
}

platform::junit::Case caseOf(const FlowEnd& flow, const WaitOutcome& outcome,
                             const std::string& project, WallTime now) {
  platform::junit::Case c;
  c.classname = project;
  c.name = flow.report.name;
  c.seconds = runSeconds(flow.tasks, flow.seen_ended.value_or(now));
  const std::string run_id = flow.report.run_id.value_or("");
  if (!run_id.empty()) c.properties.emplace_back("runId", run_id);
  // Tested before success, so that a run still going is skipped and not reported as failed. A run
  // that ended well enters neither branch and keeps the outcome a new case has.
  if (!flow.ended) {
    c.outcome = platform::junit::Outcome::Skipped;
    c.message = stillRunning(outcome);
  } else if (!flow.succeeded) {
    c.outcome = platform::junit::Outcome::Failed;
    // `problem` takes precedence; the run's status is the message only when there is none.
    c.message = flow.problem.empty() ? flow.report.status : flow.problem;
    std::ostringstream text;
    printFailedTasks(text, flow.tasks);
    c.text = text.str();
  }
  return c;
}

}  // namespace

platform::Status checkJunitFile(std::string_view path) {
  if (path.empty()) return platform::Error("--junit needs a file name");
  // Matched exactly, so "./-" still names a file.
  if (path == "-") {
    return platform::Error(
        "--junit needs a file name, not -: standard output holds the wait's report");
  }
  return platform::Ok();
}

std::string junitReport(const WaitOutcome& outcome, const std::string& project, WallTime started,
                        WallTime now) {
  platform::junit::Suite suite;
  suite.name = project;
  // The start is cut to whole seconds before it is formatted.
  suite.timestamp = formatTime(
      std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count());
  for (const FlowEnd& flow : outcome.flows) {
    suite.cases.push_back(caseOf(flow, outcome, project, now));
  }
  return platform::junit::Render({suite});
}

platform::Status writeJunitReport(const std::string& path, const WaitOutcome& outcome,
                                  const std::string& project, WallTime started, WallTime now) {
  const platform::Status written =
      platform::fs::AtomicReplace(path, junitReport(outcome, project, started, now), 0644);
  // Only a failure gets the prefix, which tells it apart from the wait's own errors.
  if (written.ok()) return written;
  return platform::Error("the JUnit report was not written: " + written.error().message());
}

}  // namespace cmd::flow
