// Watching the status of flows (`flow status --watch`): a poll of the flows
// every interval until Ctrl-C, shown as a table redrawn in place on a
// terminal, as a line per change of a flow's state otherwise, or as one JSON
// array per poll.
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
  Lines,  // "<time of the poll> name: ..., status: ..., startTime: ..." for each change
  Json,   // one compact JSON array a line, every poll
};

struct WatchOptions {
  WatchView view = WatchView::Lines;
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
  std::string interval_text = "5s";  // as given, for the table's heading
  int width = 80;                    // of the terminal, for the table's rows
};

// One poll of the flows: their reports, in order.
using Look = std::function<platform::Result<std::vector<FlowReport>>()>;

// Polls at once and then every interval until Ctrl-C, writing each poll to
// `out` and flushing it. Ctrl-C is the normal end (no error); SIGTERM ends it
// with exit status 143. A failed first
// poll ends the watch with its error. A later one is told, and the watch goes
// on: on a terminal below the last table, otherwise on `err` once per streak
// of failures.
platform::Status watchFlows(std::ostream& out, std::ostream& err, const Look& poll,
                            const WatchOptions& options);

// The table of one poll, one string a line (no line breaks): a heading with
// the interval and the time of the poll, then a row per flow.
std::vector<std::string> watchTable(const std::vector<FlowReport>& reports,
                                    const std::string& look_time, const std::string& interval_text);

}  // namespace cmd::flow
