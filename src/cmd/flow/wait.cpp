#include "cmd/flow/wait.h"

#include <algorithm>
#include <ostream>

#include "cmd/flow/duration.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/interrupt.h"
#include "cmd/flow/latest.h"
#include "platform/base/quote.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Followed {
  RunBefore before;
  std::string run_id;  // the run followed, once known
  FlowEnd end{};
  std::string shown;  // the state last written to the progress stream
};

// What to ask of a flow still going: the tasks of the run it follows, or
// else its latest run, unless that is still the run from before the start.
RunQuery queryOf(const Followed& flow) {
  RunQuery query{flow.before.flow, flow.run_id, ""};
  if (!query.run_id.empty()) return query;
  if (flow.before.running) {
    query.run_id = flow.before.run_id;
  } else {
    query.unless_run = flow.before.run_id;
  }
  return query;
}

// Judges a flow from one look at it: PENDING until the new run is there,
// then its run's state from its tasks.
void judge(Followed& flow, const RunLook& look) {
  if (!look.tasks) {
    flow.end.report.status = "PENDING";
    return;
  }
  if (flow.run_id.empty()) {
    flow.run_id = look.run_id;
    platform::log::Debug("following run: " + flow.run_id);
  }
  const RunProgress progress = judgeRun(*look.tasks);
  flow.end.ended = progress.ended;
  flow.end.succeeded = progress.succeeded;
  flow.end.report.status = progress.state;
  if (!look.tasks->empty()) flow.end.report.start_time = formatTime(progress.start_seconds);
}

// "<flow>: <state>" when the state changed since the last line, with the time
// waited once the run has ended.
void showChange(std::ostream& progress, Followed& flow, std::chrono::nanoseconds waited) {
  const std::string& state = flow.end.report.status;
  if (state == flow.shown) return;
  flow.shown = state;
  progress << platform::EscapeControls(flow.before.flow) << ": " << state;
  if (flow.end.ended) progress << " after " << formatElapsed(waited);
  progress << "\n" << std::flush;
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
    std::vector<Followed*> going;
    for (Followed& flow : flows) {
      if (!flow.end.ended) going.push_back(&flow);
    }
    if (going.empty()) break;
    // One look at every flow still going, many at once; a flow whose look
    // failed keeps its last state until a later round.
    std::vector<RunQuery> queries;
    for (const Followed* flow : going) queries.push_back(queryOf(*flow));
    // A look ends by the time-out (with a second for the last look, made at
    // the time-out itself).
    auto looks =
        lookEachRun(session, project, queries,
                    deadline ? std::optional(*deadline + std::chrono::seconds(1)) : std::nullopt);
    const platform::Error* failure = nullptr;
    for (size_t i = 0; i < going.size(); ++i) {
      if (!looks[i].ok()) {
        if (failure == nullptr) failure = &looks[i].error();
        continue;
      }
      judge(*going[i], *looks[i]);
      showChange(progress, *going[i], SteadyClock::now() - began);
    }
    if (failure != nullptr && !failing) {
      // Told once per streak of failures; the next round tries again.
      progress << "polling failed, still waiting: " << failure->message() << "\n" << std::flush;
    }
    failing = failure != nullptr;
    if (interruptRequested()) {
      outcome.end = WaitEnd::Interrupted;
      break;
    }
    const bool all_ended = std::all_of(flows.begin(), flows.end(),
                                       [](const Followed& flow) { return flow.end.ended; });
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
