/*
 * Picks out the tasks that taskSucceeded does not accept and reports them as indented lines or as
 * a JSON array. Both writers filter through failedTasks, so they agree on the tasks and their
 * order; only the text form is cut short.
 */
#include "cmd/flow/failed_tasks.h"

#include <ostream>

#include "platform/base/names.h"

namespace cmd::flow {

std::vector<Task> failedTasks(const std::vector<Task>& tasks) {
  std::vector<Task> failed;
  for (const Task& task : tasks) {
    if (!taskSucceeded(task.Status)) failed.push_back(task);
  }
  return failed;
}

void printFailedTasks(std::ostream& out, const std::vector<Task>& tasks) {
  const std::vector<Task> failed = failedTasks(tasks);
  for (size_t i = 0; i < failed.size() && i < kMaxFailedTaskLines; ++i) {
    out << "    task: " << platform::NameFor(out, failed[i].TaskId)
        << ", status: " << platform::NameFor(out, failed[i].Status)
        << ", job: " << platform::NameFor(out, failed[i].JobExpression) << "\n";
  }
  // The test also keeps the unsigned subtraction from wrapping. With 13 failed tasks, 10 are
  // listed and 3 counted.
  if (failed.size() > kMaxFailedTaskLines) {
    out << "    and " << failed.size() - kMaxFailedTaskLines
        << " more tasks that did not succeed\n";
  }
}

void writeFailedTasks(platform::json::Writer& writer, const std::vector<Task>& tasks) {
  const std::vector<Task> failed = failedTasks(tasks);
  // Returns before the key is written, since a key without a value would break the object.
  if (failed.empty()) return;
  writer.Key("failedTasks").BeginArray();
  for (const Task& task : failed) {
    writer.BeginObject()
        .Key("taskId")
        .String(task.TaskId)
        .Key("status")
        .String(task.Status)
        .Key("jobExpression")
        .String(task.JobExpression)
        .EndObject();
  }
  writer.EndArray();
}

}  // namespace cmd::flow
