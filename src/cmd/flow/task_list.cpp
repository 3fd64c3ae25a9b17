/*
 * Prints a run's tasks as JSON when asked, as a padded table on a marked terminal, and as
 * tab-separated lines otherwise. The three forms take their cells from rowOf, so a start time
 * reads the same in each. They differ in what keeps a text from breaking the layout: the JSON
 * writer, EscapeForTerminal or tsvField.
 */
#include "cmd/flow/task_list.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "platform/base/names.h"
#include "platform/base/utf8.h"
#include "platform/json/writer.h"

namespace cmd::flow {
namespace {

using Row = std::array<std::string, 4>;

// The cell order is a contract: printJSON picks cells by index and the table heading follows it.
// The division drops the milliseconds toward zero, so 1600000000123 gives 1600000000 and -1500
// gives -1.
Row rowOf(const Task& task) {
  return {task.TaskId, task.Status, formatTime(task.StartTime / 1000), task.JobExpression};
}

void printJSON(std::ostream& out, const std::string& run_id, const std::vector<Task>& tasks) {
  platform::json::Writer writer;
  if (tasks.empty()) {
    out << writer.Null().str();
    return;
  }
  writer.BeginArray();
  for (const Task& task : tasks) {
    const Row row = rowOf(task);
    writer.BeginObject()
        .Key("runId")
        .String(run_id)
        .Key("taskId")
        .String(row[0])
        .Key("status")
        .String(row[1])
        .Key("startTime")
        .String(row[2])
        .Key("jobExpression")
        .String(row[3])
        .EndObject();
  }
  out << writer.EndArray().str();
}

// Columns two spaces apart, each as wide as its widest cell; the last one
// is not padded.
void printTable(std::ostream& out, const std::vector<Task>& tasks) {
  if (tasks.empty()) {
    out << "no tasks\n";
    return;
  }
  std::vector<Row> rows{{"TASK ID", "STATUS", "START TIME", "JOB"}};
  for (const Task& task : tasks) {
    Row row = rowOf(task);
    // Escaped before the widths are measured, since escaping can lengthen a cell: an ESC byte
    // prints as the four characters \x1b.
    for (std::string& cell : row) cell = platform::EscapeForTerminal(cell);
    rows.push_back(std::move(row));
  }
  std::array<size_t, 4> widths{};
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], platform::utf8::RuneCount(row[i]));
    }
  }
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      // Never negative, as widths[i] is the maximum over these same cells, heading included. With
      // a widest ID of 14, "TASK ID" (7) gets 14 - 7 + 2 = 9 spaces.
      line += row[i] + std::string(widths[i] - platform::utf8::RuneCount(row[i]) + 2, ' ');
    }
    out << line << row.back() << "\n";
  }
}

}  // namespace

std::string tsvField(std::string_view text) {
  std::string field;
  for (char c : text) {
    switch (c) {
      // Without this case a backslash followed by the letter t would read the same as an escaped
      // tab.
      case '\\':
        field += "\\\\";
        break;
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      default:
        field += c;
    }
  }
  return field;
}

void printTasks(std::ostream& out, const std::string& run_id, const std::vector<Task>& tasks,
                bool json) {
  if (json) {
    printJSON(out, run_id, tasks);
    return;
  }
  if (platform::IsMarkedTerminal(out)) {
    printTable(out, tasks);
    return;
  }
  for (const Task& task : tasks) {
    const Row row = rowOf(task);
    out << tsvField(row[0]) << '\t' << tsvField(row[1]) << '\t' << tsvField(row[2]) << '\t'
        << tsvField(row[3]) << '\n';
  }
}

}  // namespace cmd::flow
