#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/wait.h"
#include "platform/base/quote.h"

namespace cmd::flow {

// `flow wait`: follows the latest run of each flow until it ends, as
// `flow start --wait` follows the runs it made; starts nothing.
platform::Status waitLatest(platform::cli::Command& cmd, const platform::cli::Args& args) {
  const std::string project = cmd.Flags().GetString("project");
  auto options = waitOptions(cmd.Flags());
  if (!options.ok()) return options.error();
  auto session = rest::New();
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

  const WaitOutcome outcome = waitForRuns(*session, project, targets, *options, cmd.Err());
  return finishWait(cmd.Out(), outcome, project, cmd.Flags().GetBool("json"));
}

}  // namespace cmd::flow
