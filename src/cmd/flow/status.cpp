#include <sys/ioctl.h>
#include <unistd.h>

#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/pacing.h"
#include "cmd/flow/report.h"
#include "cmd/flow/watch.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

// The reports of the chosen flows; fails with the first error, so that
// nothing is printed unless every flow's report could be made.
platform::Result<std::vector<FlowReport>> lookAtFlows(const std::string& project,
                                                      const platform::cli::Args& args, bool json) {
  // A new session each time: over a long watch the token is renewed when due.
  auto session = rest::New();
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();

  auto reports = latestReports(*session, project, *flows);
  if (!reports.ok()) return reports.error();
  for (const FlowReport& report : *reports) {
    if (!json) platform::log::Debug("latest run status: " + reportLine(report));
  }
  return reports;
}

platform::Result<WatchOptions> watchOptions(platform::cli::FlagSet& flags, bool json) {
  WatchOptions options;
  options.interval_text = flags.GetString("interval");
  auto interval = intervalFlag(flags);
  if (!interval.ok()) return interval.error();
  options.interval = *interval;
  if (json) {
    options.view = WatchView::Json;
  } else if (::isatty(STDOUT_FILENO) == 1) {
    options.view = WatchView::Table;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
      options.width = size.ws_col;
    }
  }
  return options;
}

}  // namespace

platform::Status status(platform::cli::Command& cmd, const platform::cli::Args& args) {
  const bool json = cmd.Flags().GetBool("json");
  const std::string project = cmd.Flags().GetString("project");
  if (auto misused = onlyWith(cmd.Flags(), "watch", {"interval"}); !misused.ok()) return misused;
  if (cmd.Flags().GetBool("watch")) {
    auto options = watchOptions(cmd.Flags(), json);
    if (!options.ok()) return options.error();
    return watchFlows(
        cmd.Out(), cmd.Err(), [&] { return lookAtFlows(project, args, json); }, *options);
  }
  auto reports = lookAtFlows(project, args, json);
  if (!reports.ok()) return reports.error();
  printReports(cmd.Out(), *reports, json);
  return platform::Ok();
}

}  // namespace cmd::flow
