// Following runs of flows until they end: the runs that `flow start --wait`
// made (start.cpp), or the latest runs for `flow wait` (waitlatest.cpp). Each
// poll looks up every flow still going at once (lookEachRun, latest.h) and
// judges a run by every task's own state (judgeRun, task.h); a failed poll
// does not end the wait, only its time-out, a signal or every run ending
// does.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flow/pacing.h"
#include "cmd/flow/report.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::flow {

// One flow to wait for.
struct WaitFor {
  std::string flow;
  // Without `after_start`: the run to follow. With it: the flow's latest run
  // just before it was started ("" for none); the run followed is the one the
  // start made.
  std::string run_id;
  bool after_start = false;
};

// Polls that may still name the run from before a start (the new run not
// registered yet) before that run is taken as the one to follow, when it is
// still going, or the flow fails for want of a new run.
constexpr int kGraceLooks = 2;

struct WaitOptions {
  std::optional<std::chrono::nanoseconds> timeout;  // none: wait as long as it takes
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
};

// --timeout and --interval, checked (flags of `flow start` and `flow wait`);
// `min_interval` as intervalFlag takes it.
platform::Result<WaitOptions> waitOptions(const WaitFlags& flags, std::string_view min_interval);

enum class WaitEnd { Ended, TimedOut, Interrupted };

// Where one flow stood when the wait ended.
struct FlowEnd {
  // The run's own state (KILLED, not SUCCEEDED); for a run still going, the
  // last state seen, UNKNOWN when no look at it succeeded. The report's
  // run_id is the run followed ("" before one is known).
  FlowReport report;
  bool ended = false;
  bool succeeded = false;
  // Why the flow failed without a run to follow ("no new run"); empty otherwise.
  std::string problem;
};

struct WaitOutcome {
  WaitEnd end = WaitEnd::Ended;
  int signal = 0;              // Interrupted: SIGINT or SIGTERM
  std::vector<FlowEnd> flows;  // one per flow, in order
};

// Polls every `interval` until the run of each flow has ended: its tasks
// (once there are any) are all in an end state. After a start, a poll that
// still names the run from before is taken as the new run not being
// registered yet, for kGraceLooks polls; after them, a run from before that
// is still going is followed (told once: "nightly: already running as run-1;
// following that run"), and one that has ended fails the flow. Writes to
// `progress` a line for each change of a flow's state ("nightly: RUNNING
// (run-1)", "nightly: KILLED (run-1) after 2m10s", the time counted from the
// start of the wait) and one line for each streak of failed polls, which do
// not end the wait. Only every run ending, the time-out, SIGINT or SIGTERM
// does; a signal stops the waiting, not the flows.
WaitOutcome waitForRuns(const rest::NimbSession& session, const std::string& project,
                        const std::vector<WaitFor>& flows, const WaitOptions& options,
                        std::ostream& progress);

// Prints the report of every flow to `out` (numbered lines, or a JSON array
// whose records add the run ID) and gives the wait's outcome: none when every
// run succeeded; an interruption (exit 130 or 143, naming the runs that go
// on and the command that stops them), the time-out (3), or a run that did
// not succeed (2).
platform::Status finishWait(std::ostream& out, const WaitOutcome& outcome,
                            const std::string& project, bool json);

}  // namespace cmd::flow
