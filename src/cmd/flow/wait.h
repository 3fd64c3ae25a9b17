// Following started flows until their runs end (`flow start --wait`).
#pragma once

#include <chrono>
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
  bool running = false;  // that run was still RUNNING: starting does nothing
};

// Looks up the latest run of `flow` and whether it is running.
platform::Result<RunBefore> runBefore(const rest::NimbSession& session, const std::string& project,
                                      const std::string& flow);

struct WaitOptions {
  std::optional<std::chrono::nanoseconds> timeout;  // none: wait as long as it takes
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
};

enum class WaitEnd { Ended, TimedOut, Interrupted };

struct WaitOutcome {
  WaitEnd end = WaitEnd::Ended;
  std::vector<FlowReport> reports;   // when Ended: one per flow, in order
  std::vector<std::string> waiting;  // when TimedOut: the flows that had not ended
};

// Polls every `interval` until the run of each flow has ended: a new latest
// run, or the one that was already running, whose tasks (once there are any)
// are no longer RUNNING. Ctrl-C stops the waiting, not the flows. Fails with
// the first request or decoding error.
platform::Result<WaitOutcome> waitForRuns(const rest::NimbSession& session,
                                          const std::string& project,
                                          const std::vector<RunBefore>& before,
                                          const WaitOptions& options);

}  // namespace cmd::flow
