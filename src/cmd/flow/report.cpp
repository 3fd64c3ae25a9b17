/*
 * Prints flow reports either as numbered lines or as one JSON array. The plain form writes each
 * line to the stream as it goes, with names shown as that stream allows; the JSON form is gathered
 * in a writer and put out in one piece at the end, with names handed over unescaped.
 */
#include "cmd/flow/report.h"

#include <ostream>

#include "cmd/flow/failed_tasks.h"
#include "platform/base/names.h"
#include "platform/base/quote.h"
#include "platform/json/writer.h"

namespace cmd::flow {

std::string reportLine(const FlowReport& report, std::string_view name) {
  return "name: " + std::string(name) + ", status: " + report.status +
         ", startTime: " + report.start_time + "\n";
}

std::string reportLine(const FlowReport& report) {
  return reportLine(report, platform::EscapeControls(report.name));
}

void printReports(std::ostream& out, const std::vector<FlowReport>& reports, bool json) {
  if (!json) {
    for (size_t i = 0; i < reports.size(); ++i) {
      out << "(" << i + 1 << "), "
          << reportLine(reports[i], platform::NameFor(out, reports[i].name));
      printFailedTasks(out, reports[i].tasks);
    }
    return;
  }
  platform::json::Writer writer;
  if (reports.empty()) {
    // No reports give null, not an empty array.
    writer.Null();
  } else {
    writer.BeginArray();
    for (const FlowReport& report : reports) {
      writer.BeginObject()
          .Key("name")
          .String(report.name)
          .Key("status")
          .String(report.status)
          .Key("startTime")
          .String(report.start_time);
      // Presence decides, not the value: a run_id holding "" and a running holding false are both
      // written.
      if (report.run_id) writer.Key("runId").String(*report.run_id);
      if (report.running) writer.Key("running").Bool(*report.running);
      writeFailedTasks(writer, report.tasks);
      writer.EndObject();
    }
    writer.EndArray();
  }
  out << writer.str();
}

}  // namespace cmd::flow
