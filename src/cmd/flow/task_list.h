// The tasks of one run as `flow tasks` prints them: task ID, status as the
// service gives it, start time (RFC 3339, local zone) and job expression.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flow/task.h"

namespace cmd::flow {

// JSON: one compact array of {"runId","taskId","status","startTime",
// "jobExpression"}, null for no tasks, no line break. Otherwise, to a
// terminal (platform/base/names.h): a table under the heading
// "TASK ID  STATUS  START TIME  JOB", its texts escaped as names are there
// ("no tasks" for none). Elsewhere: a line per task of the four fields
// separated by tabs, each as tsvField gives it, no heading.
void printTasks(std::ostream& out, const std::string& run_id, const std::vector<Task>& tasks,
                bool json);

// A text as one field of a tab-separated line: as it is, but that a
// backslash, tab, line feed and carriage return read as \\ \t \n \r, so that
// a field can neither split its line nor be read two ways.
std::string tsvField(std::string_view text);

}  // namespace cmd::flow
