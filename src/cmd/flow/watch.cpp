#include "cmd/flow/watch.h"

#include <signal.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>

#include "cmd/flow/task.h"
#include "platform/base/names.h"
#include "platform/base/quote.h"
#include "platform/base/utf8.h"
#include "platform/log/log.h"
#include "platform/stop/signals.h"
#include "platform/stop/stop.h"

namespace cmd::flow {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string nowText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return formatTime(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string padded(const std::string& text, size_t width) {
  const size_t n = platform::utf8::RuneCount(text);
  return text + std::string(width > n ? width - n : 0, ' ');
}

// The rows a line takes on a terminal `width` columns wide.
size_t rowsOf(const std::string& line, int width) {
  const size_t n = platform::utf8::RuneCount(line);
  const size_t w = width > 0 ? static_cast<size_t>(width) : 80;
  return n == 0 ? 1 : (n + w - 1) / w;
}

// Draws each poll's table over the one before it.
class TableView {
 public:
  TableView(std::ostream& out, const WatchOptions& options) : out_(out), options_(options) {}

  // `warnings`: what the logger said during the poll, told under the table.
  void Draw(const std::vector<FlowReport>& reports, const std::string& when,
            const std::vector<std::string>& warnings) {
    reports_ = reports;
    when_ = when;
    Redraw({}, warnings);
  }
  // The last table again, with a line under it that says what failed.
  void DrawFailure(const std::string& when, const std::string& message,
                   const std::vector<std::string>& warnings) {
    Redraw("look at " + when + " failed, still watching: " + message, warnings);
  }

 private:
  void Redraw(const std::string& note, const std::vector<std::string>& warnings) {
    std::vector<std::string> lines = watchTable(reports_, when_, options_.interval_text);
    if (!note.empty()) lines.push_back(platform::EscapeControls(note));
    if (!warnings.empty()) {
      const std::string last = platform::EscapeControls(warnings.back());
      lines.push_back(warnings.size() == 1 ? "1 warning during the look: " + last
                                           : std::to_string(warnings.size()) +
                                                 " warnings during the look, the last: " + last);
    }
    std::string frame;
    // Back to the first row of the last table, and everything below it erased.
    if (rows_ > 0) frame += "\r\x1b[" + std::to_string(rows_) + "A\x1b[J";
    rows_ = 0;
    for (const std::string& line : lines) {
      frame += line + "\n";
      rows_ += rowsOf(line, options_.width);
    }
    out_ << frame;
  }

  std::ostream& out_;
  const WatchOptions& options_;
  std::vector<FlowReport> reports_;
  std::string when_;
  size_t rows_ = 0;
};

// Writes a line for each flow whose status or start time differs from the
// last poll (every flow, at the first poll).
class ChangeLines {
 public:
  explicit ChangeLines(std::ostream& out) : out_(out) {}

  void Write(const std::vector<FlowReport>& reports, const std::string& when) {
    for (const FlowReport& report : reports) {
      auto it = last_.find(report.name);
      if (it != last_.end() && it->second.status == report.status &&
          it->second.start_time == report.start_time) {
        continue;
      }
      out_ << when << " " << reportLine(report, platform::NameFor(out_, report.name));
      last_[report.name] = report;
    }
  }

 private:
  std::ostream& out_;
  std::map<std::string, FlowReport> last_;
};

// Ctrl-C is the normal end of a watch; SIGTERM (a CI job cancelled) ends it
// with 143.
platform::Status watchEnded() {
  const int signal = platform::stop::CaughtSignal();
  if (signal == SIGTERM) {
    return platform::Error("stopped watching on SIGTERM", platform::stop::ExitStatusFor(signal));
  }
  return platform::Ok();
}

}  // namespace

std::vector<std::string> watchTable(const std::vector<FlowReport>& reports,
                                    const std::string& look_time,
                                    const std::string& interval_text) {
  std::vector<std::string> lines{"Every " + interval_text + ", last look " + look_time +
                                 " (Ctrl-C ends)"};
  if (reports.empty()) {
    lines.push_back("no flows");
    return lines;
  }
  size_t name_width = 4;
  size_t status_width = 9;  // SUCCEEDED
  for (const FlowReport& report : reports) {
    name_width =
        std::max(name_width, platform::utf8::RuneCount(platform::EscapeForTerminal(report.name)));
    status_width =
        std::max(status_width, platform::utf8::RuneCount(platform::EscapeControls(report.status)));
  }
  lines.push_back(padded("FLOW", name_width) + "  " + padded("STATUS", status_width) +
                  "  START TIME");
  for (const FlowReport& report : reports) {
    lines.push_back(padded(platform::EscapeForTerminal(report.name), name_width) + "  " +
                    padded(platform::EscapeControls(report.status), status_width) + "  " +
                    platform::EscapeControls(report.start_time));
  }
  return lines;
}

platform::Status watchFlows(std::ostream& out, std::ostream& err, const Look& poll,
                            const WatchOptions& options) {
  platform::stop::StopOnSignal stop_on_signal;
  const auto interval = std::chrono::duration_cast<SteadyClock::duration>(options.interval);
  TableView table(out, options);
  ChangeLines changes(out);
  bool shown = false;    // a poll has succeeded
  bool failing = false;  // the last poll failed
  // Once a table is on the screen, what the logger would write there (the
  // warnings of repeated requests) is told under the table instead, so that
  // the table stays in place.
  std::optional<platform::log::Hold> held;
  for (auto next = SteadyClock::now();;) {
    auto reports = poll();
    const std::vector<std::string> warnings = held ? held->Take() : std::vector<std::string>{};
    if (platform::stop::CaughtSignal() != 0) return watchEnded();
    if (!reports.ok()) {
      if (!shown) return reports.error();
      // On a terminal the table says so; elsewhere one line per streak of failures.
      if (options.view == WatchView::Table) {
        table.DrawFailure(nowText(), reports.error().message(), warnings);
        out.flush();
      } else if (!failing) {
        err << "look failed, still watching: " << reports.error().message() << "\n";
        err.flush();
      }
      failing = true;
    } else {
      shown = true;
      failing = false;
      const std::string when = nowText();
      switch (options.view) {
        case WatchView::Table:
          table.Draw(*reports, when, warnings);
          if (!held) held.emplace();
          break;
        case WatchView::Lines:
          changes.Write(*reports, when);
          break;
        case WatchView::Json:
          printReports(out, *reports, true);
          out << "\n";
          break;
      }
      out.flush();
    }
    // Results that can no longer be written (a full disk) end the watch; the
    // failure is reported as the run ends.
    if (!out) return platform::Ok();
    // Polls start an interval apart; one that took longer is followed at once.
    next = std::max(next + interval, SteadyClock::now());
    if (!platform::stop::SleepUntil(next)) return watchEnded();
  }
}

}  // namespace cmd::flow
