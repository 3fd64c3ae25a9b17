/*
 * Reports the latest run of each chosen flow, once or over and over under --watch. Both ways go
 * through pollFlows, which opens a session, resolves the flows and gathers the reports; the single
 * run prints them, while the watch is given the poll as a callback along with options settled
 * beforehand. Flags are checked before the first poll, so a misused one fails without a session
 * being made.
 */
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
platform::Result<std::vector<FlowReport>> pollFlows(const rest::Run& run,
                                                    const std::string& project, const Args& args) {
  const bool json = run.flags.json;
  // A new session each time: over a long watch the token is renewed when due.
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();

  auto reports = latestReports(*session, project, *flows);
  if (!reports.ok()) return reports.error();
  for (const FlowReport& report : *reports) {
    // Traced in plain mode only, through the reportLine that escapes the name.
    if (!json) platform::log::Debug("latest run status: " + reportLine(report));
  }
  return reports;
}

// Settles how often to poll and how to show the result. The interval is kept as typed as well as
// parsed.
platform::Result<WatchOptions> watchOptions(const StatusFlags& flags, std::string_view min_interval,
                                            bool json) {
  WatchOptions options;
  options.interval_text = flags.interval;
  auto interval = intervalFlag(flags.interval, min_interval);
  if (!interval.ok()) return interval.error();
  options.interval = *interval;
  // Tested before the terminal, so --json wins even on one. With neither, the view stays at the
  // default of WatchOptions.
  if (json) {
    options.view = WatchView::Json;
  } else if (::isatty(STDOUT_FILENO) == 1) {
    options.view = WatchView::Table;
    winsize size{};
    // A terminal can report zero columns when its size is not known; the width then keeps its
    // default, as it does when the call fails.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
      options.width = size.ws_col;
    }
  }
  return options;
}

}  // namespace

platform::Status status(const rest::Run& run, const std::string& project, const StatusFlags& flags,
                        const Args& args, std::ostream& out, std::ostream& err) {
  const bool json = run.flags.json;
  if (auto misused = onlyWith({"watch", flags.watch}, {{"interval", flags.interval_given}});
      !misused.ok()) {
    return misused;
  }
  if (flags.watch) {
    auto options = watchOptions(flags, run.min_interval, json);
    if (!options.ok()) return options.error();
    // The callback borrows this function's arguments by reference, so it must not be kept beyond
    // this call.
    return watchFlows(
        out, err, [&] { return pollFlows(run, project, args); }, *options);
  }
  auto reports = pollFlows(run, project, args);
  if (!reports.ok()) return reports.error();
  printReports(out, *reports, json);
  return platform::Ok();
}

}  // namespace cmd::flow
