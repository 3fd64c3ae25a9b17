#include "cmd/flow/wait.h"

#include "cmd/flow/helper.h"
#include "cmd/flow/interrupt.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Followed {
  RunBefore before;
  std::string run_id;  // the run followed, once known
  bool ended = false;
  FlowReport report;
};

// One look at a flow: finds its run, then checks whether that run has ended.
platform::Status poll(const rest::NimbSession& session, const std::string& project,
                      Followed& flow) {
  if (flow.run_id.empty()) {
    if (flow.before.running) {
      flow.run_id = flow.before.run_id;
    } else {
      auto latest = getFlowRunID(session, project, flow.before.flow);
      if (!latest.ok()) return latest.error();
      if (latest->empty() || *latest == flow.before.run_id) return platform::Ok();
      flow.run_id = *latest;
    }
    platform::log::Debug("following run: " + flow.run_id);
  }
  auto tasks = runTasks(session, flow.run_id);
  if (!tasks.ok()) return tasks.error();
  // The scheduler may not have made the run's tasks yet.
  if (tasks->empty()) return platform::Ok();
  const RunState state = condense(*tasks);
  if (state.status == "RUNNING") return platform::Ok();
  flow.ended = true;
  flow.report = FlowReport{flow.before.flow, state.status, formatTime(state.start_seconds)};
  return platform::Ok();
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
  before.running = condense(*tasks).status == "RUNNING";
  return before;
}

platform::Result<WaitOutcome> waitForRuns(const rest::NimbSession& session,
                                          const std::string& project,
                                          const std::vector<RunBefore>& before,
                                          const WaitOptions& options) {
  InterruptGuard guard;
  std::vector<Followed> flows;
  for (const RunBefore& b : before) flows.push_back(Followed{b, "", false, {}});
  std::optional<SteadyClock::time_point> deadline;
  if (options.timeout) {
    deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(*options.timeout);
  }
  const auto interval = std::chrono::duration_cast<SteadyClock::duration>(options.interval);

  WaitOutcome outcome;
  for (;;) {
    bool all_ended = true;
    for (Followed& flow : flows) {
      if (interruptRequested()) break;
      if (flow.ended) continue;
      auto polled = poll(session, project, flow);
      if (!polled.ok()) return polled.error();
      all_ended = all_ended && flow.ended;
    }
    if (interruptRequested()) {
      outcome.end = WaitEnd::Interrupted;
      return outcome;
    }
    if (all_ended) {
      for (const Followed& flow : flows) outcome.reports.push_back(flow.report);
      return outcome;
    }
    const auto now = SteadyClock::now();
    if (deadline && now >= *deadline) {
      outcome.end = WaitEnd::TimedOut;
      for (const Followed& flow : flows) {
        if (!flow.ended) outcome.waiting.push_back(flow.before.flow);
      }
      return outcome;
    }
    // The last look happens at the deadline itself.
    auto wake = now + interval;
    if (deadline && wake > *deadline) wake = *deadline;
    if (!sleepUntil(wake)) {
      outcome.end = WaitEnd::Interrupted;
      return outcome;
    }
  }
}

}  // namespace cmd::flow
