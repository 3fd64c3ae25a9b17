#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/run_id.h"
#include "cmd/flow/run_tasks.h"
#include "cmd/flow/wait_loop.h"
#include "platform/base/quote.h"

namespace cmd::flow {
namespace {

// `flow wait`: follows the latest run of each flow until it ends, as
// `flow start --wait` follows the runs it made; starts nothing. The time-out
// counts from here and bounds every request; a failed poll before the wait
// is tried again like one during it.
platform::Status waitLatest(const rest::Run& run, const std::string& project,
                            const WaitFlags& flags, const Args& args, std::ostream& out,
                            std::ostream& err) {
  auto options = waitOptions(flags, run.min_interval);
  if (!options.ok()) return options.error();
  WaitingCommand waiting(run, project, *options);
  const Pace& pace = waiting.pace;
  WaitOutcome& outcome = waiting.outcome;
  auto finish = [&] { return waiting.finish(out); };

  auto begun = beginWait(run, project, args, pace, outcome, err);
  if (!begun) return finish();
  const rest::NimbSession& session = begun->session;
  const std::vector<std::string>& flows = begun->flows;
  // Waiting for nothing would pass for success.
  if (flows.empty()) return platform::Error("no flows to wait for in project " + project);

  std::vector<RunQuery> queries;
  for (const std::string& flow : flows) {
    queries.push_back(RunQuery{flow, "", "", true});
    // Reported as not seen yet if the command ends before the first poll.
    outcome.flows.push_back(notSeenYet(WaitFor{flow, "", false}));
  }
  std::vector<RunPoll> polls;
  if (!retrying(pace, outcome, err, "looking up the latest runs", [&]() -> platform::Status {
        auto looked = pollRuns(session, project, queries);
        if (!looked.ok()) return looked.error();
        polls = std::move(*looked);
        return platform::Ok();
      })) {
    // An error before any run was known reports none.
    if (outcome.end == WaitEnd::Failed) outcome.flows.clear();
    return finish();
  }
  std::vector<WaitFor> targets;
  std::string without_run;
  for (size_t i = 0; i < flows.size(); ++i) {
    const std::string& run_id = polls[i].run_id;
    if (run_id.empty()) {
      without_run += (without_run.empty() ? "" : ", ") + platform::EscapeControls(flows[i]);
    }
    targets.push_back(WaitFor{flows[i], run_id, false});
  }
  if (!without_run.empty()) return platform::Error("no run to wait for: " + without_run);

  outcome = waitForRuns(session, project, targets, pace, err);
  return finish();
}

// `flow wait --run`: follows exactly the runs named by their IDs until they
// end, as `flow wait` follows the latest runs; a run started meanwhile on the
// same flow is not followed. The runs need no project. Each is reported
// under its run ID, as the run-tasks answer does not name its flow. Every run
// is looked at once before the wait, so that an ID the service does not know
// ends the command by name with no report.
platform::Status waitRuns(const rest::Run& run, const std::string& project, const WaitFlags& flags,
                          const Args& args, std::ostream& out, std::ostream& err) {
  // Waiting for nothing would pass for success.
  if (args.empty()) return platform::Error("--run needs at least one run ID");
  for (const std::string& word : args) {
    if (auto checked = checkRunID(word); !checked.ok()) return checked;
  }
  auto options = waitOptions(flags, run.min_interval);
  if (!options.ok()) return options.error();
  WaitingCommand waiting(run, project, *options);
  const Pace& pace = waiting.pace;
  WaitOutcome& outcome = waiting.outcome;
  outcome.by_run_id = true;
  auto finish = [&] { return waiting.finish(out); };

  auto session = rest::SessionFor(run, pace.requestDeadline());
  if (!session.ok()) {
    endWith(pace, outcome, session.error());
    return finish();
  }
  std::vector<WaitFor> targets;
  std::vector<RunQuery> queries;
  for (const std::string& run_id : args) {
    targets.push_back(WaitFor{run_id, run_id, false});
    queries.push_back(RunQuery{run_id, run_id, ""});
    // Reported as not seen yet if the command ends before the first poll.
    outcome.flows.push_back(notSeenYet(targets.back()));
  }
  if (!retrying(pace, outcome, err, "looking up the runs", [&]() -> platform::Status {
        auto polls = pollEachRun(*session, project, queries);
        for (size_t i = 0; i < polls.size(); ++i) {
          if (!polls[i].ok()) return runTasksError(args[i], polls[i].error());
        }
        return platform::Ok();
      })) {
    // Not one of the runs was followed: the error alone tells.
    if (outcome.end == WaitEnd::Failed) outcome.flows.clear();
    return finish();
  }

  outcome = waitForRuns(*session, project, targets, pace, err);
  outcome.by_run_id = true;
  return finish();
}

}  // namespace

// `flow wait`: the runs named by their IDs with --run, else the latest run of
// each flow named.
platform::Status wait(const rest::Run& run, const std::string& project, const FlowWaitFlags& flags,
                      const Args& args, std::ostream& out, std::ostream& err) {
  if (flags.run) return waitRuns(run, project, flags.pace, args, out, err);
  return waitLatest(run, project, flags.pace, args, out, err);
}

}  // namespace cmd::flow
