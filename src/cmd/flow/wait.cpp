#include "cmd/flow/wait.h"

#include <signal.h>

#include <algorithm>
#include <ostream>
#include <thread>

#include "cmd/flow/duration.h"
#include "cmd/flow/helper.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// Catches Ctrl-C while it lives; the previous disposition comes back after.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

using SteadyClock = std::chrono::steady_clock;

struct Followed {
  RunBefore before;
  std::string run_id;  // the run followed, once known
  FlowEnd end{};
  std::string shown;  // the state last written to the progress stream
};

// One look at a flow: finds its run, then judges it from its tasks.
platform::Status poll(const rest::NimbSession& session, const std::string& project,
                      Followed& flow) {
  if (flow.run_id.empty()) {
    if (flow.before.running) {
      flow.run_id = flow.before.run_id;
    } else {
      auto latest = getFlowRunID(session, project, flow.before.flow);
      if (!latest.ok()) return latest.error();
      if (latest->empty() || *latest == flow.before.run_id) {
        flow.end.report.status = "PENDING";  // the new run is not there yet
        return platform::Ok();
      }
      flow.run_id = *latest;
    }
    platform::log::Debug("following run: " + flow.run_id);
  }
  auto tasks = runTasks(session, flow.run_id);
  if (!tasks.ok()) return tasks.error();
  // Until the scheduler has made the run's tasks it is PENDING.
  const RunProgress progress = judgeRun(*tasks);
  flow.end.ended = progress.ended;
  flow.end.succeeded = progress.succeeded;
  flow.end.report.status = progress.state;
  if (!tasks->empty()) flow.end.report.start_time = formatTime(progress.start_seconds);
  return platform::Ok();
}

// "<flow>: <state>" when the state changed since the last line, with the time
// waited once the run has ended.
void showChange(std::ostream& progress, Followed& flow, std::chrono::nanoseconds waited) {
  const std::string& state = flow.end.report.status;
  if (state == flow.shown) return;
  flow.shown = state;
  progress << flow.before.flow << ": " << state;
  if (flow.end.ended) progress << " after " << formatElapsed(waited);
  progress << "\n" << std::flush;
}

// Sleeps until `until`, waking early on Ctrl-C. False when interrupted.
bool sleepUntil(SteadyClock::time_point until) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (int i = 0; i < 1'000'000'000; ++i) {
    if (interrupted) return false;
    const auto now = SteadyClock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(until - now, kSlice));
  }
  return !interrupted;
}

}  // namespace

platform::Result<RunBefore> runBefore(const rest::NimbSession& session, const std::string& project,
                                      const std::string& flow) {
  auto run_id = getFlowRunID(session, project, flow);
  if (!run_id.ok()) return run_id.error();
  RunBefore before{flow, *run_id, false};
  if (before.run_id.empty()) return before;
  auto tasks = runTasks(session, before.run_id);
  if (!tasks.ok()) return tasks.error();
  before.running = !tasks->empty() && !judgeRun(*tasks).ended;
  return before;
}

WaitOutcome waitForRuns(const rest::NimbSession& session, const std::string& project,
                        const std::vector<RunBefore>& before, const WaitOptions& options,
                        std::ostream& progress) {
  InterruptGuard guard;
  std::vector<Followed> flows;
  for (const RunBefore& b : before) {
    flows.push_back(Followed{b, "", FlowEnd{FlowReport{b.flow, "UNKNOWN", "NONE"}}, ""});
  }
  const auto began = SteadyClock::now();
  std::optional<SteadyClock::time_point> deadline;
  if (options.timeout) {
    deadline = began + std::chrono::duration_cast<SteadyClock::duration>(*options.timeout);
  }
  const auto interval = std::chrono::duration_cast<SteadyClock::duration>(options.interval);

  WaitOutcome outcome;
  bool failing = false;  // the last round had a failed poll
  for (;;) {
    bool all_ended = true;
    bool failed = false;
    for (Followed& flow : flows) {
      if (interrupted) break;
      if (flow.end.ended) continue;
      auto polled = poll(session, project, flow);
      if (polled.ok()) {
        showChange(progress, flow, SteadyClock::now() - began);
      } else {
        // Told once per streak of failures; the next round tries again.
        if (!failing && !failed) {
          progress << "polling failed, still waiting: " << polled.error().message() << "\n"
                   << std::flush;
        }
        failed = true;
      }
      all_ended = all_ended && flow.end.ended;
    }
    failing = failed;
    if (interrupted) {
      outcome.end = WaitEnd::Interrupted;
      break;
    }
    if (all_ended) break;
    const auto now = SteadyClock::now();
    if (deadline && now >= *deadline) {
      outcome.end = WaitEnd::TimedOut;
      break;
    }
    // The last look happens at the deadline itself.
    auto wake = now + interval;
    if (deadline && wake > *deadline) wake = *deadline;
    if (!sleepUntil(wake)) {
      outcome.end = WaitEnd::Interrupted;
      break;
    }
  }
  for (const Followed& flow : flows) outcome.flows.push_back(flow.end);
  return outcome;
}

}  // namespace cmd::flow
