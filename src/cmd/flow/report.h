// The status report of flows: how one run stands, and the numbered lines or
// JSON array that `flow status` prints.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flow/task.h"

namespace cmd::flow {

// One flow's line of the report (taskJson under --json).
struct FlowReport {
  std::string name;
  std::string status;      // SUCCEEDED, FAILED, RUNNING or NONE
  std::string start_time;  // formatTime of the start, or NONE
  // The run a wait followed ("" for none yet); a wait's JSON report adds it
  // as "runId".
  std::optional<std::string> run_id = std::nullopt;
  // Whether that run was still going when the wait ended; a wait's JSON
  // report adds it as "running".
  std::optional<bool> running = std::nullopt;
  // A wait's run that ended without success: its tasks, of which those that
  // did not succeed are listed under its line (failed_tasks.h).
  std::vector<Task> tasks = {};
};

// "name: <name>, status: <status>, startTime: <time>\n", the name as given.
std::string reportLine(const FlowReport& report, std::string_view name);
// The same with the name escaped, for traces.
std::string reportLine(const FlowReport& report);

// Plain: "(1), <line>" for each report in order, the names as `out` shows
// them (platform/base/names.h), each followed by its failed tasks
// (printFailedTasks). JSON: one compact array of {"name","status","startTime"}
// records (and "runId" and "running" when the report has them, "failedTasks"
// when it has failed tasks), null when empty, no line break.
void printReports(std::ostream& out, const std::vector<FlowReport>& reports, bool json);

}  // namespace cmd::flow
