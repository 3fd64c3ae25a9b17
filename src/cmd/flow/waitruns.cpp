#include "cmd/flow/handlers.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/run_id.h"
#include "cmd/flow/run_tasks.h"
#include "cmd/flow/wait.h"

namespace cmd::flow {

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
    // Reported as not seen yet if the command ends before the first look.
    outcome.flows.push_back(notSeenYet(targets.back()));
  }
  if (!retrying(pace, outcome, err, "looking up the runs", [&]() -> platform::Status {
        auto looks = lookEachRun(*session, project, queries);
        for (size_t i = 0; i < looks.size(); ++i) {
          if (!looks[i].ok()) return runTasksError(args[i], looks[i].error());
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

}  // namespace cmd::flow
