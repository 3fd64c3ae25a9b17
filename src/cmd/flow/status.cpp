#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/report.h"
#include "platform/log/log.h"

namespace cmd::flow {

// Nothing is printed unless every flow's report could be made.
platform::Status status(platform::cli::Command& cmd, const platform::cli::Args& args) {
  const bool json = cmd.Flags().GetBool("json");
  const std::string project = cmd.Flags().GetString("project");
  auto session = rest::New();
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();

  auto reports = latestReports(*session, project, *flows);
  if (!reports.ok()) return reports.error();
  for (const FlowReport& report : *reports) {
    if (!json) platform::log::Debug("latest run status: " + reportLine(report));
  }
  printReports(cmd.Out(), *reports, json);
  return platform::Ok();
}

}  // namespace cmd::flow
