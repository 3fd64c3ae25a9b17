// Following started flows until their runs end (`flow start --wait`).
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cmd/flow/report.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::flow {

// What a flow's latest run was just before it was started.
struct RunBefore {
  std::string flow;
  std::string run_id;    // "" when the flow had no run
  bool running = false;  // that run was still going: starting does nothing
};

// Looks up the latest run of `flow` and whether it is still going (it has
// tasks, not all of them in an end state).
platform::Result<RunBefore> runBefore(const rest::NimbSession& session, const std::string& project,
                                      const std::string& flow);

struct WaitOptions {
  std::optional<std::chrono::nanoseconds> timeout;  // none: wait as long as it takes
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
};

enum class WaitEnd { Ended, TimedOut, Interrupted };

// Where one flow stood when the wait ended.
struct FlowEnd {
  // The run's own state (KILLED, not SUCCEEDED); for a run still going, the
  // last state seen, UNKNOWN when no look at it succeeded.
  FlowReport report;
  bool ended = false;
  bool succeeded = false;
};

struct WaitOutcome {
  WaitEnd end = WaitEnd::Ended;
  std::vector<FlowEnd> flows;  // one per flow, in order
};

// Polls every `interval` until the run of each flow has ended: a new latest
// run, or the one that was already running, whose tasks (once there are any)
// are all in an end state. Writes to `progress` a line for each change of a
// flow's state ("nightly: RUNNING", "nightly: KILLED after 2m10s", the time
// counted from the start of the wait) and one line for each streak of failed
// polls, which do not end the wait. Only every run ending, the time-out or
// Ctrl-C does; Ctrl-C stops the waiting, not the flows.
WaitOutcome waitForRuns(const rest::NimbSession& session, const std::string& project,
                        const std::vector<RunBefore>& before, const WaitOptions& options,
                        std::ostream& progress);

}  // namespace cmd::flow
