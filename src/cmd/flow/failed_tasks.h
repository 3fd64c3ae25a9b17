// The tasks of a run that did not succeed, as the report of a wait names
// them under the run's line, and as its JSON report carries them.
#pragma once

#include <iosfwd>
#include <vector>

#include "cmd/flow/task.h"
#include "platform/json/writer.h"

namespace cmd::flow {

// At most this many tasks are listed per run; the rest are counted.
constexpr size_t kMaxFailedTaskLines = 10;

// The tasks whose state is not a success (taskSucceeded), in order.
std::vector<Task> failedTasks(const std::vector<Task>& tasks);

// For each failed task, up to kMaxFailedTaskLines, the line
// "    task: <task ID>, status: <status>, job: <job expression>", the texts as
// `out` shows names (platform/base/names.h); then, when there are more,
// "    and <n> more tasks that did not succeed". Nothing for a run whose tasks
// all succeeded.
void printFailedTasks(std::ostream& out, const std::vector<Task>& tasks);

// Inside a run's object: the key "failedTasks" and an array of every failed
// task as {"taskId","status","jobExpression"}; nothing at all when no task
// failed.
void writeFailedTasks(platform::json::Writer& writer, const std::vector<Task>& tasks);

}  // namespace cmd::flow
