#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/wait.h"
#include "platform/base/quote.h"

namespace cmd::flow {

// `flow wait`: follows the latest run of each flow until it ends, as
// `flow start --wait` follows the runs it made; starts nothing.
platform::Status waitLatest(const rest::Run& run, const std::string& project,
                            const WaitFlags& flags, const Args& args, std::ostream& out,
                            std::ostream& err) {
  auto options = waitOptions(flags, run.min_interval);
  if (!options.ok()) return options.error();
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();
  // Waiting for nothing would pass for success.
  if (flows->empty()) return platform::Error("no flows to wait for in project " + project);

  std::vector<RunQuery> queries;
  for (const std::string& flow : *flows) queries.push_back(RunQuery{flow, "", "", true});
  auto looks = lookRuns(*session, project, queries);
  if (!looks.ok()) return looks.error();
  std::vector<WaitFor> targets;
  std::string without_run;
  for (size_t i = 0; i < flows->size(); ++i) {
    const std::string& run_id = (*looks)[i].run_id;
    if (run_id.empty()) {
      without_run += (without_run.empty() ? "" : ", ") + platform::EscapeControls((*flows)[i]);
    }
    targets.push_back(WaitFor{(*flows)[i], run_id, false});
  }
  if (!without_run.empty()) return platform::Error("no run to wait for: " + without_run);

  const WaitOutcome outcome = waitForRuns(*session, project, targets, *options, err);
  return finishWait(out, outcome, project, run.flags.json);
}

}  // namespace cmd::flow
