// Watching the status of flows (`flow status --watch`): a look at the flows
// every interval until Ctrl-C, shown as a table redrawn in place on a
// terminal, as a line per change of a flow's state otherwise, or as one JSON
// array per look.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cmd/flow/report.h"
#include "platform/base/result.h"

namespace cmd::flow {

enum class WatchView {
  Table,  // redrawn in place with terminal escapes
  Lines,  // "<time of the look> name: ..., status: ..., startTime: ..." for each change
  Json,   // one compact JSON array a line, every look
};

struct WatchOptions {
  WatchView view = WatchView::Lines;
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
  std::string interval_text = "5s";  // as given, for the table's heading
  int width = 80;                    // of the terminal, for the table's rows
};

// One look at the flows: their reports, in order.
using Look = std::function<platform::Result<std::vector<FlowReport>>()>;

// Looks at once and then every interval until Ctrl-C, writing each look to
// `out` and flushing it. Ctrl-C is the normal end (no error); SIGTERM ends it
// with exit status 143. A failed first
// look ends the watch with its error. A later one is told, and the watch goes
// on: on a terminal below the last table, otherwise on `err` once per streak
// of failures.
platform::Status watchFlows(std::ostream& out, std::ostream& err, const Look& look,
                            const WatchOptions& options);

// The table of one look, one string a line (no line breaks): a heading with
// the interval and the time of the look, then a row per flow.
std::vector<std::string> watchTable(const std::vector<FlowReport>& reports,
                                    const std::string& look_time, const std::string& interval_text);

}  // namespace cmd::flow
