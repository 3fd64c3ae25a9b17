// Following runs of flows until they end: the runs that `flow start --wait`
// made (start.cpp), the latest runs for `flow wait` (wait.cpp), or the
// runs named by their IDs for `flow wait --run` (wait.cpp too). Each
// poll looks up every flow still going at once (pollEachRun, latest.h) and
// judges a run by every task's own state (judgeRun, task.h); a failed poll
// that a later one may mend does not end the wait, only its time-out, a
// signal, an error response or every run ending does. The time-out counts from the
// command's start (Pace) and bounds every request of it.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flow/pacing.h"
#include "cmd/flow/report.h"
#include "cmd/flow/task.h"
#include "cmd/flow/wait_outcome.h"
#include "cmd/flow/wait_report.h"
#include "cmd/rest/run.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/stop/signals.h"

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
constexpr int kGracePolls = 2;

struct WaitOptions {
  std::optional<std::chrono::nanoseconds> timeout;  // none: wait as long as it takes
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
  std::string junit;  // the JUnit report's file, "" for none
};

// --timeout, --interval and --junit, checked (flags of `flow start` and
// `flow wait`); `min_interval` as intervalFlag takes it.
platform::Result<WaitOptions> waitOptions(const WaitFlags& flags, std::string_view min_interval);

using SteadyTime = std::chrono::steady_clock::time_point;

// The clock of a whole waiting command, from its first request to its end.
struct Pace {
  SteadyTime began;
  std::optional<SteadyTime> deadline;  // began + --timeout
  std::chrono::nanoseconds interval;

  // The bound of every request of the command: the time-out, and a second
  // for the last poll, made at the time-out itself.
  std::optional<SteadyTime> requestDeadline() const;
};
Pace paceFrom(const WaitOptions& options, SteadyTime began);

// A flow to follow before any poll of it: state UNKNOWN, still going.
FlowEnd notSeenYet(const WaitFor& flow);

// Whether a failed poll may succeed when tried again: a transport failure,
// a time-out, a 408, 429 or 5xx status, or an answer that did not decode.
// A refused login (401, 403) or another error response is not.
bool mendable(const platform::Error& error);

// Ends the command for a step that failed with `error`: Interrupted when a
// signal came, TimedOut when the deadline has passed, else Failed.
void endWith(const Pace& pace, WaitOutcome& outcome, platform::Error error);

// Runs `attempt` (a poll before the runs are followed: the flow list, a
// latest run) until it succeeds. A failure that may mend is told on
// `progress` ("<what> failed, trying again: <error>") and tried again at the
// next interval. False when the command must end first; `outcome` then says
// why: Failed with the error, TimedOut, or Interrupted.
bool retrying(const Pace& pace, WaitOutcome& outcome, std::ostream& progress, std::string_view what,
              const std::function<platform::Status()>& attempt);

// The start of a waiting command: a session whose every request the pace's
// deadline bounds, and the flows to act on (`names`, else every flow of the
// project; the flow list tried again as a failed poll is). None when the
// command must end first: `outcome` then says why.
struct WaitStart {
  rest::NimbSession session;
  std::vector<std::string> flows;
};
std::optional<WaitStart> beginWait(const rest::Run& run, const std::string& project,
                                   const std::vector<std::string>& names, const Pace& pace,
                                   WaitOutcome& outcome, std::ostream& progress);

// Polls every `interval` until the run of each flow has ended: its tasks
// (once there are any) are all in an end state. After a start, a poll that
// still names the run from before is taken as the new run not being
// registered yet, for kGracePolls polls; after them, a run from before that
// is still going is followed (told once: "nightly: already running as run-1;
// following that run"), and one that has ended fails the flow. Writes to
// `progress` a line for each change of a flow's state ("nightly: RUNNING
// (run-1)", "nightly: KILLED (run-1) after 2m10s", the time counted from the
// start of the wait) and one line for each streak of failed polls, which do
// not end the wait. Only every run ending, the time-out, SIGINT, SIGTERM or
// a poll that fails in a way no repeat mends (Failed) does; a signal stops
// the waiting, not the flows. The caller holds a platform::stop::StopOnSignal.
WaitOutcome waitForRuns(const rest::NimbSession& session, const std::string& project,
                        const std::vector<WaitFor>& flows, const Pace& pace,
                        std::ostream& progress);

// What a waiting command (flow start --wait, flow wait, flow wait --run)
// holds from its start to its report, made in this order when it starts:
// SIGINT and SIGTERM as a stop request (platform/stop/signals.h), its clock
// (the time-out counts from here), where it reports, and the outcome so far.
struct WaitingCommand {
  WaitingCommand(const rest::Run& run, const std::string& project, const WaitOptions& options);
  // finishWait on the outcome so far.
  platform::Status finish(std::ostream& out) const;

  platform::stop::StopOnSignal stop_on_signal;
  const Pace pace;
  const WaitReport report;
  WaitOutcome outcome;
};

}  // namespace cmd::flow
