#include "cmd/flow/wait.h"

#include <signal.h>

#include <algorithm>
#include <ostream>

#include "cmd/flow/duration.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/interrupt.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/pacing.h"
#include "platform/base/ascii.h"
#include "platform/base/quote.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Exit statuses of a wait: some run did not succeed, or the time-out passed
// first. A signal ends it with 128 plus the signal's number.
constexpr int kExitFailed = 2;
constexpr int kExitTimedOut = 3;

struct Followed {
  WaitFor target;
  std::string run_id;     // the run followed, once known
  int earlier_looks = 0;  // after a start: looks that still named the run from before
  FlowEnd end{};
  std::string shown{};  // the state last written to the progress stream
};

// What to ask of a flow still going: the tasks of the run it follows; after a
// start, the latest run, without its tasks while that is still the run from
// before and the grace lasts.
RunQuery queryOf(const Followed& flow) {
  if (!flow.run_id.empty()) return RunQuery{flow.target.flow, flow.run_id, ""};
  if (flow.earlier_looks < kGraceLooks) {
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

// Settles which run a started flow follows from a look at its latest run.
// False while there is none to follow yet, or when the flow failed for want
// of one.
bool settleRun(Followed& flow, const RunLook& look, std::ostream& progress) {
  const std::string& earlier = flow.target.run_id;
  if (!look.run_id.empty() && look.run_id != earlier) {
    flow.run_id = look.run_id;
    platform::log::Debug("following run: " + flow.run_id);
    return true;
  }
  if (flow.earlier_looks < kGraceLooks) {
    // The new run may not be registered yet.
    ++flow.earlier_looks;
    flow.end.report.status = "PENDING";
    return false;
  }
  if (look.run_id.empty()) {
    failFlow(flow, progress, "no run", "no run after the start");
    return false;
  }
  // Past the grace the look fetched the earlier run's tasks. An empty task
  // list has not ended.
  if (look.tasks && judgeRun(*look.tasks).ended) {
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

// Judges a flow from one look at it: PENDING until the run to follow is
// known and has tasks, then its run's state from its tasks.
void judge(Followed& flow, const RunLook& look, std::ostream& progress) {
  if (flow.run_id.empty() && !settleRun(flow, look, progress)) return;
  flow.end.report.run_id = flow.run_id;
  if (!look.tasks) {
    flow.end.report.status = "PENDING";
    return;
  }
  const RunProgress state = judgeRun(*look.tasks);
  flow.end.ended = state.ended;
  flow.end.succeeded = state.succeeded;
  flow.end.report.status = state.state;
  if (!look.tasks->empty()) flow.end.report.start_time = formatTime(state.start_seconds);
}

// "<flow>: <state> (<run>)" when the state or the run changed since the last
// line, with the time waited once the run has ended.
void showChange(std::ostream& progress, Followed& flow, std::chrono::nanoseconds waited) {
  if (!flow.end.problem.empty()) return;  // told when it failed
  std::string state = flow.end.report.status;
  if (!flow.run_id.empty()) state += " (" + platform::EscapeControls(flow.run_id) + ")";
  if (state == flow.shown) return;
  flow.shown = state;
  progress << platform::EscapeControls(flow.target.flow) << ": " << state;
  if (flow.end.ended) progress << " after " << formatElapsed(waited);
  progress << "\n" << std::flush;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

bool plainWord(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return platform::ascii::IsAlnum(c) ||
           std::string_view("._/:@%+=,-").find(c) != std::string_view::npos;
  });
}

// A word as a POSIX shell reads it back: as it is when plain, else in single
// quotes, or in $'...' when it holds what does not print.
std::string shellWord(std::string_view text) {
  if (plainWord(text)) return std::string(text);
  if (platform::EscapeControls(text) == text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  const std::string escaped = platform::Quote(text);
  std::string quoted = "$'";
  for (char c : std::string_view(escaped).substr(1, escaped.size() - 2)) {
    quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
  }
  return quoted + "'";
}

// What an interrupted wait leaves: the runs that go on, and how to stop them.
std::string interruptedMessage(const WaitOutcome& outcome, const std::string& project) {
  std::string message =
      outcome.signal == SIGTERM ? "stopped waiting on SIGTERM" : "stopped waiting";
  std::vector<std::string> going;
  std::string names;
  bool dashed = false;  // a name that would read as a flag
  for (const FlowEnd& flow : outcome.flows) {
    if (flow.ended) continue;
    const std::string& run = flow.report.run_id.value_or("");
    going.push_back(platform::EscapeControls(flow.report.name) +
                    (run.empty() ? "" : " (" + platform::EscapeControls(run) + ")"));
    names += " " + shellWord(flow.report.name);
    dashed = dashed || flow.report.name.starts_with('-');
  }
  if (going.empty()) return message;
  const std::string stop =
      "vedorez flow stop -p " + shellWord(project) + (dashed ? " --" : "") + names;
  return message + "; these keep running: " + joined(going) + "; to stop them: " + stop;
}

}  // namespace

platform::Result<WaitOptions> waitOptions(const WaitFlags& flags, std::string_view min_interval) {
  WaitOptions options;
  auto timeout = timeoutFlag(flags.timeout, flags.timeout_given);
  if (!timeout.ok()) return timeout.error();
  options.timeout = *timeout;
  auto interval = intervalFlag(flags.interval, min_interval);
  if (!interval.ok()) return interval.error();
  options.interval = *interval;
  return options;
}

WaitOutcome waitForRuns(const rest::NimbSession& session, const std::string& project,
                        const std::vector<WaitFor>& targets, const WaitOptions& options,
                        std::ostream& progress) {
  InterruptGuard guard;
  std::vector<Followed> flows;
  for (const WaitFor& target : targets) {
    Followed flow;
    flow.target = target;
    if (!target.after_start) flow.run_id = target.run_id;
    flow.end.report = FlowReport{target.flow, "UNKNOWN", "NONE", flow.run_id};
    flows.push_back(std::move(flow));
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
      judge(*going[i], *looks[i], progress);
      showChange(progress, *going[i], SteadyClock::now() - began);
    }
    // A look cut short by a signal is no news: the wait ends now.
    if (interruptRequested()) {
      outcome.end = WaitEnd::Interrupted;
      break;
    }
    if (failure != nullptr && !failing) {
      // Told once per streak of failures; the next round tries again.
      progress << "polling failed, still waiting: " << failure->message() << "\n" << std::flush;
    }
    failing = failure != nullptr;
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
  if (outcome.end == WaitEnd::Interrupted) outcome.signal = interruptSignal();
  for (const Followed& flow : flows) outcome.flows.push_back(flow.end);
  return outcome;
}

platform::Status finishWait(std::ostream& out, const WaitOutcome& outcome,
                            const std::string& project, bool json) {
  std::vector<FlowReport> reports;
  std::vector<std::string> waiting, unsucceeded;
  for (const FlowEnd& flow : outcome.flows) {
    reports.push_back(flow.report);
    const std::string name = platform::EscapeControls(flow.report.name);
    if (!flow.ended) {
      waiting.push_back(name);
    } else if (!flow.succeeded) {
      const std::string why = flow.problem.empty() ? flow.report.status : flow.problem;
      unsucceeded.push_back(name + " (" + why + ")");
    }
  }
  printReports(out, reports, json);
  out.flush();
  if (outcome.end == WaitEnd::Interrupted) {
    return platform::Error(interruptedMessage(outcome, project),
                           interruptedExitStatus(outcome.signal == 0 ? SIGINT : outcome.signal));
  }
  if (outcome.end == WaitEnd::TimedOut) {
    return platform::Error("timed out waiting for " + joined(waiting), kExitTimedOut);
  }
  if (!unsucceeded.empty()) {
    return platform::Error("did not succeed: " + joined(unsucceeded), kExitFailed);
  }
  return platform::Ok();
}

}  // namespace cmd::flow
