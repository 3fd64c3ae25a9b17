/*
 * Checks the text and JSON reports of failed tasks against the same task lists. The cases cover
 * which states count as failed, runs with nothing to report, the cut after ten lines and escaping
 * on a terminal. Output goes to string streams and a JSON writer, so exact texts can be compared.
 */
#include "cmd/flow/failed_tasks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/names.h"

namespace cmd::flow {
namespace {

// Fills Task by position, so a change in the order of its fields changes what these arguments
// mean. The fields set to "" and 0 appear in neither report.
Task task(std::string id, std::string status, std::string job) {
  return Task{"", std::move(id), std::move(status), 0, std::move(job)};
}

TEST(FailedTasks, ListsEveryTaskThatDidNotSucceedInOrder) {
  // "finished" and "SUCCEEDED" both count as success, in either letter case shown; a running task
  // and one with an empty status are reported along with the failed one.
  const std::vector<Task> tasks = {task("t1", "finished", "a.sh"), task("t2", "FAILED", "b.sh"),
                                   task("t3", "SUCCEEDED", "c.sh"), task("t4", "RUNNING", "d.sh"),
                                   task("t5", "", "e.sh")};
  std::ostringstream out;
  printFailedTasks(out, tasks);
  EXPECT_EQ(out.str(),
            "    task: t2, status: FAILED, job: b.sh\n"
            "    task: t4, status: RUNNING, job: d.sh\n"
            "    task: t5, status: , job: e.sh\n");

  platform::json::Writer writer;
  writer.BeginObject().Key("name").String("n");
  writeFailedTasks(writer, tasks);
  writer.EndObject();
  EXPECT_EQ(
      writer.str(),
      R"({"name":"n","failedTasks":[{"taskId":"t2","status":"FAILED","jobExpression":"b.sh"},)"
      R"({"taskId":"t4","status":"RUNNING","jobExpression":"d.sh"},)"
      R"({"taskId":"t5","status":"","jobExpression":"e.sh"}]})");
}

TEST(FailedTasks, RunThatSucceededGivesNothing) {
  // Covers both ways to have nothing to report: no tasks, and only successful ones.
  for (const std::vector<Task>& tasks :
       {std::vector<Task>{}, std::vector<Task>{task("t1", "FINISHED", "a.sh")}}) {
    std::ostringstream out;
    printFailedTasks(out, tasks);
    EXPECT_EQ(out.str(), "");
    platform::json::Writer writer;
    writer.BeginObject();
    writeFailedTasks(writer, tasks);
    // An empty object shows that no "failedTasks" key was left behind.
    EXPECT_EQ(writer.EndObject().str(), "{}");
  }
}

// Ten lines at most, then a count of the rest; the JSON keeps them all.
TEST(FailedTasks, LinesStopAtTenAndCountTheRest) {
  std::vector<Task> tasks;
  for (int i = 1; i <= 13; ++i) tasks.push_back(task("t" + std::to_string(i), "LOST", "j"));
  std::ostringstream out;
  printFailedTasks(out, tasks);
  const std::string text = out.str();
  EXPECT_NE(text.find("task: t10,"), std::string::npos);
  EXPECT_EQ(text.find("task: t11,"), std::string::npos);
  // Compares from the last task line to the end, which proves that t10 is the last one listed and
  // that the count, 13 - 10 = 3, follows it directly.
  EXPECT_EQ(text.substr(text.rfind("    task:")),
            "    task: t10, status: LOST, job: j\n"
            "    and 3 more tasks that did not succeed\n");

  platform::json::Writer writer;
  writer.BeginObject();
  writeFailedTasks(writer, tasks);
  // t13 is beyond the text limit, so finding it shows that the array is not cut.
  EXPECT_NE(writer.EndObject().str().find(R"("taskId":"t13")"), std::string::npos);
}

// Texts from the service are escaped on a terminal, as names are.
TEST(FailedTasks, TextsAreEscapedOnATerminal) {
  std::ostringstream out;
  // A string stream is not a terminal by itself, so it is marked as one to turn escaping on.
  platform::MarkTerminal(out, true);
  printFailedTasks(out, {task("t\x1b[2J", "FAILED", "a\\b\nc")});
  // The escape character becomes \x1b, the backslash is doubled and the line break becomes \n, so
  // the task still takes one line.
  EXPECT_EQ(out.str(), "    task: t\\x1b[2J, status: FAILED, job: a\\\\b\\nc\n");
}

}  // namespace
}  // namespace cmd::flow
