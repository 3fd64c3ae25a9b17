#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/wait.h"
#include "platform/base/quote.h"

namespace cmd::flow {

// `flow wait`: follows the latest run of each flow until it ends, as
// `flow start --wait` follows the runs it made; starts nothing. The time-out
// counts from here and bounds every request; a failed look before the wait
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
    // Reported as not seen yet if the command ends before the first look.
    outcome.flows.push_back(notSeenYet(WaitFor{flow, "", false}));
  }
  std::vector<RunLook> looks;
  if (!retrying(pace, outcome, err, "looking up the latest runs", [&]() -> platform::Status {
        auto looked = lookRuns(session, project, queries);
        if (!looked.ok()) return looked.error();
        looks = std::move(*looked);
        return platform::Ok();
      })) {
    // An error before any run was known reports none.
    if (outcome.end == WaitEnd::Failed) outcome.flows.clear();
    return finish();
  }
  std::vector<WaitFor> targets;
  std::string without_run;
  for (size_t i = 0; i < flows.size(); ++i) {
    const std::string& run_id = looks[i].run_id;
    if (run_id.empty()) {
      without_run += (without_run.empty() ? "" : ", ") + platform::EscapeControls(flows[i]);
    }
    targets.push_back(WaitFor{flows[i], run_id, false});
  }
  if (!without_run.empty()) return platform::Error("no run to wait for: " + without_run);

  outcome = waitForRuns(session, project, targets, pace, err);
  return finish();
}

}  // namespace cmd::flow
