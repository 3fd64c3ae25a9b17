// How a waiting command ended: each run it followed, where the run stood, and
// what ended the wait. Made by the wait's loop (wait_loop.h), read by its
// report (wait_report.h) and the JUnit report (junit_report.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cmd/flow/report.h"
#include "cmd/flow/task.h"
#include "platform/base/result.h"

namespace cmd::flow {

enum class WaitEnd {
  Ended,        // every run ended
  TimedOut,     // --timeout passed first
  Interrupted,  // SIGINT or SIGTERM
  Failed,       // an error that no later try can mend (WaitOutcome::error)
};

// Where one flow stood when the wait ended.
struct FlowEnd {
  // The run's own state (KILLED, not SUCCEEDED); for a run still going, the
  // last state seen, UNKNOWN when no poll of it succeeded. The report's
  // run_id is the run followed ("" before one is known).
  FlowReport report;
  bool ended = false;
  bool succeeded = false;
  // Why the flow failed without a run to follow ("no new run"); empty otherwise.
  std::string problem;
  // The run's tasks as the last poll saw them, and when a poll first saw it
  // ended: what the report lists of a run that did not succeed, and the
  // JUnit report's time of the run.
  std::vector<Task> tasks;
  std::optional<std::chrono::system_clock::time_point> seen_ended;
};

// How a waiting command ended, and the report of every run it started or
// followed (printed by finishWait at every end).
struct WaitOutcome {
  WaitEnd end = WaitEnd::Ended;
  int signal = 0;                        // Interrupted: SIGINT or SIGTERM
  std::optional<platform::Error> error;  // Failed: what ended it
  std::vector<FlowEnd> flows;            // one per flow, in order
  // The runs were named by their IDs (each report's name is its run ID):
  // their flows are not known, so no command to stop them can be given.
  bool by_run_id = false;
};

}  // namespace cmd::flow
