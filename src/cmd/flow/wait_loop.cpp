#include "cmd/flow/wait_loop.h"

#include <algorithm>
#include <ostream>

#include "cmd/flow/duration.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/junit_report.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/pacing.h"
#include "platform/base/quote.h"
#include "platform/log/log.h"
#include "platform/stop/signals.h"
#include "platform/stop/stop.h"

namespace cmd::flow {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Followed {
  WaitFor target;
  std::string run_id;     // the run followed, once known
  int earlier_polls = 0;  // after a start: polls that still named the run from before
  FlowEnd end{};
  std::string shown{};  // the state last written to the progress stream
};

// What to ask of a flow still going: the tasks of the run it follows; after a
// start, the latest run, without its tasks while that is still the run from
// before and the grace lasts.
RunQuery queryOf(const Followed& flow) {
  if (!flow.run_id.empty()) return RunQuery{flow.target.flow, flow.run_id, ""};
  if (flow.earlier_polls < kGracePolls) {
    return RunQuery{flow.target.flow, "", flow.target.run_id};
  }
  return RunQuery{flow.target.flow, "", ""};
}

// Ends a flow that has no run of its start to follow.
void failFlow(Followed& flow, std::ostream& progress, const std::string& problem,
              const std::string& why) {
  flow.end.ended = true;
  flow.end.succeeded = false;
  flow.end.problem = problem;
  flow.end.report.status = "NONE";
  flow.end.report.start_time = "NONE";
  flow.shown = "NONE";
  progress << platform::EscapeControls(flow.target.flow) << ": " << why << "\n" << std::flush;
}

// Settles which run a started flow follows from a poll of its latest run.
// False while there is none to follow yet, or when the flow failed for want
// of one.
bool settleRun(Followed& flow, const RunPoll& poll, std::ostream& progress) {
  const std::string& earlier = flow.target.run_id;
  if (!poll.run_id.empty() && poll.run_id != earlier) {
    flow.run_id = poll.run_id;
    platform::log::Debug("following run: " + flow.run_id);
    return true;
  }
  if (flow.earlier_polls < kGracePolls) {
    // The new run may not be registered yet.
    ++flow.earlier_polls;
    flow.end.report.status = "PENDING";
    return false;
  }
  if (poll.run_id.empty()) {
    failFlow(flow, progress, "no run", "no run after the start");
    return false;
  }
  // Past the grace the poll fetched the earlier run's tasks. An empty task
  // list has not ended.
  if (poll.tasks && judgeRun(*poll.tasks).ended) {
    failFlow(flow, progress, "no new run",
             "no new run after the start; the latest, " + platform::EscapeControls(earlier) +
                 ", had already ended");
    return false;
  }
  progress << platform::EscapeControls(flow.target.flow) << ": already running as "
           << platform::EscapeControls(earlier) << "; following that run\n"
           << std::flush;
  flow.run_id = earlier;
  platform::log::Debug("following run: " + flow.run_id);
  return true;
}

// Judges a flow from one poll of it: PENDING until the run to follow is
// known and has tasks, then its run's state from its tasks.
void judge(Followed& flow, const RunPoll& poll, std::ostream& progress) {
  if (flow.run_id.empty() && !settleRun(flow, poll, progress)) return;
  flow.end.report.run_id = flow.run_id;
  if (!poll.tasks) {
    flow.end.report.status = "PENDING";
    return;
  }
  const RunProgress state = judgeRun(*poll.tasks);
  flow.end.tasks = *poll.tasks;
  if (state.ended && !flow.end.seen_ended) {
    flow.end.seen_ended = std::chrono::system_clock::now();
  }
  flow.end.ended = state.ended;
  flow.end.succeeded = state.succeeded;
  flow.end.report.status = state.state;
  if (!poll.tasks->empty()) flow.end.report.start_time = formatTime(state.start_seconds);
}

// "<flow>: <state> (<run>)" when the state or the run changed since the last
// line, with the time waited once the run has ended.
void showChange(std::ostream& progress, Followed& flow, std::chrono::nanoseconds waited) {
  if (!flow.end.problem.empty()) return;  // told when it failed
  std::string state = flow.end.report.status;
  // A run followed by its ID is already named by it.
  if (!flow.run_id.empty() && flow.run_id != flow.target.flow) {
    state += " (" + platform::EscapeControls(flow.run_id) + ")";
  }
  if (state == flow.shown) return;
  flow.shown = state;
  progress << platform::EscapeControls(flow.target.flow) << ": " << state;
  if (flow.end.ended) progress << " after " << formatElapsed(waited);
  progress << "\n" << std::flush;
}

void markInterrupted(WaitOutcome& outcome) {
  outcome.end = WaitEnd::Interrupted;
  outcome.signal = platform::stop::CaughtSignal();
}

// Ends the wait for `error` when no later poll can mend it.
bool endsWait(WaitOutcome& outcome, const platform::Error& error) {
  if (mendable(error)) return false;
  outcome.end = WaitEnd::Failed;
  outcome.error = error;
  return true;
}

// Sleeps until the next poll, at most until the deadline; false when the
// wait ends first (`outcome` says why).
bool awaitNextPoll(const Pace& pace, WaitOutcome& outcome) {
  const auto now = SteadyClock::now();
  if (pace.deadline && now >= *pace.deadline) {
    outcome.end = WaitEnd::TimedOut;
    return false;
  }
  // The last poll happens at the deadline itself.
  auto wake = now + std::chrono::duration_cast<SteadyClock::duration>(pace.interval);
  if (pace.deadline && wake > *pace.deadline) wake = *pace.deadline;
  if (!platform::stop::SleepUntil(wake)) {
    markInterrupted(outcome);
    return false;
  }
  return true;
}

}  // namespace

std::optional<SteadyTime> Pace::requestDeadline() const {
  if (!deadline) return std::nullopt;
  return *deadline + std::chrono::seconds(1);
}

Pace paceFrom(const WaitOptions& options, SteadyTime began) {
  Pace pace{began, std::nullopt, options.interval};
  if (options.timeout) {
    pace.deadline = began + std::chrono::duration_cast<SteadyClock::duration>(*options.timeout);
  }
  return pace;
}

FlowEnd notSeenYet(const WaitFor& flow) {
  FlowEnd end;
  end.report = FlowReport{flow.flow, "UNKNOWN", "NONE", flow.after_start ? "" : flow.run_id};
  return end;
}

bool mendable(const platform::Error& error) {
  const platform::RequestFailure* failure = error.request();
  if (failure == nullptr || failure->kind != platform::RequestFailure::Kind::Status) return true;
  return failure->status == 408 || failure->status == 429 || failure->status >= 500;
}

void endWith(const Pace& pace, WaitOutcome& outcome, platform::Error error) {
  if (platform::stop::CaughtSignal() != 0) {
    markInterrupted(outcome);
  } else if (pace.deadline && SteadyClock::now() >= *pace.deadline) {
    outcome.end = WaitEnd::TimedOut;
  } else {
    outcome.end = WaitEnd::Failed;
    outcome.error = std::move(error);
  }
}

bool retrying(const Pace& pace, WaitOutcome& outcome, std::ostream& progress, std::string_view what,
              const std::function<platform::Status()>& attempt) {
  for (;;) {
    const platform::Status done = attempt();
    if (done.ok()) return true;
    // A request cut short by a signal is no failure of its own.
    if (platform::stop::CaughtSignal() != 0) {
      markInterrupted(outcome);
      return false;
    }
    if (endsWait(outcome, done.error())) return false;
    if (pace.deadline && SteadyClock::now() >= *pace.deadline) {
      outcome.end = WaitEnd::TimedOut;
      return false;
    }
    progress << what << " failed, trying again: " << done.error().message() << "\n" << std::flush;
    if (!awaitNextPoll(pace, outcome)) return false;
  }
}

std::optional<WaitStart> beginWait(const rest::Run& run, const std::string& project,
                                   const std::vector<std::string>& names, const Pace& pace,
                                   WaitOutcome& outcome, std::ostream& progress) {
  auto session = rest::SessionFor(run, pace.requestDeadline());
  if (!session.ok()) {
    endWith(pace, outcome, session.error());
    return std::nullopt;
  }
  WaitStart start{std::move(*session), {}};
  if (!retrying(pace, outcome, progress, "looking up the flows", [&]() -> platform::Status {
        auto chosen = chosenFlows(start.session, project, names);
        if (!chosen.ok()) return chosen.error();
        start.flows = std::move(*chosen);
        return platform::Ok();
      })) {
    return std::nullopt;
  }
  return start;
}

platform::Result<WaitOptions> waitOptions(const WaitFlags& flags, std::string_view min_interval) {
  WaitOptions options;
  auto timeout = timeoutFlag(flags.timeout, flags.timeout_given);
  if (!timeout.ok()) return timeout.error();
  options.timeout = *timeout;
  auto interval = intervalFlag(flags.interval, min_interval);
  if (!interval.ok()) return interval.error();
  options.interval = *interval;
  if (flags.junit_given) {
    if (auto checked = checkJunitFile(flags.junit); !checked.ok()) return checked.error();
    options.junit = flags.junit;
  }
  return options;
}

WaitOutcome waitForRuns(const rest::NimbSession& session, const std::string& project,
                        const std::vector<WaitFor>& targets, const Pace& pace,
                        std::ostream& progress) {
  std::vector<Followed> flows;
  for (const WaitFor& target : targets) {
    Followed flow;
    flow.target = target;
    if (!target.after_start) flow.run_id = target.run_id;
    flow.end = notSeenYet(target);
    flows.push_back(std::move(flow));
  }

  WaitOutcome outcome;
  bool failing = false;  // the last round had a failed poll
  for (;;) {
    std::vector<Followed*> going;
    for (Followed& flow : flows) {
      if (!flow.end.ended) going.push_back(&flow);
    }
    if (going.empty()) break;
    // One poll of every flow still going, many at once; a flow whose poll
    // failed keeps its last state until a later round.
    std::vector<RunQuery> queries;
    for (const Followed* flow : going) queries.push_back(queryOf(*flow));
    // Each request of a poll ends by the session's deadline.
    auto polls = pollEachRun(session, project, queries);
    const platform::Error* failure = nullptr;
    for (size_t i = 0; i < going.size(); ++i) {
      if (!polls[i].ok()) {
        if (failure == nullptr) failure = &polls[i].error();
        continue;
      }
      judge(*going[i], *polls[i], progress);
      showChange(progress, *going[i], SteadyClock::now() - pace.began);
    }
    // A poll cut short by a signal is no news: the wait ends now.
    if (platform::stop::CaughtSignal() != 0) {
      markInterrupted(outcome);
      break;
    }
    if (failure != nullptr && endsWait(outcome, *failure)) break;
    if (failure != nullptr && !failing) {
      // Told once per streak of failures; the next round tries again.
      progress << "polling failed, still waiting: " << failure->message() << "\n" << std::flush;
    }
    failing = failure != nullptr;
    const bool all_ended = std::all_of(flows.begin(), flows.end(),
                                       [](const Followed& flow) { return flow.end.ended; });
    if (all_ended || !awaitNextPoll(pace, outcome)) break;
  }
  for (const Followed& flow : flows) outcome.flows.push_back(flow.end);
  return outcome;
}

WaitingCommand::WaitingCommand(const rest::Run& run, const std::string& project,
                               const WaitOptions& options)
    : pace(paceFrom(options, std::chrono::steady_clock::now())),
      report{rest::CommandPrefix(run), project, run.flags.json, options.junit,
             std::chrono::system_clock::now()} {}

platform::Status WaitingCommand::finish(std::ostream& out) const {
  return finishWait(out, outcome, report);
}

}  // namespace cmd::flow
