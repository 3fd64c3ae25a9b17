/*
 * Feeds runTasksFrom ready-made answers and errors, so no session or service is needed. One test
 * follows a good answer through decoding and judging; the other goes through the ways it can fail
 * and checks which errors are reworded and which come back as they were.
 */
#include "cmd/flow/run_tasks.h"

#include <gtest/gtest.h>

#include "cmd/flow/wait_loop.h"

namespace cmd::flow {
namespace {

// Builds an error with the status failure that runTasksError looks for; a plain message would not
// reach its 404 branch.
platform::Error statusError(int status, std::string message) {
  platform::RequestFailure failure;
  failure.kind = platform::RequestFailure::Kind::Status;
  failure.status = status;
  return platform::Error(std::move(message), failure);
}

TEST(RunTasksFrom, GivesTheTasksAndHowTheRunStands) {
  auto run = runTasksFrom("run-1", std::string(R"([
    {"taskId":"t1","status":"SUCCEEDED","startTime":1600000000123,"jobExpression":"a.sh"},
    {"taskId":"t2","status":"KILLED","startTime":5,"jobExpression":"b.sh"}])"));
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->run_id, "run-1");
  ASSERT_EQ(run->tasks.size(), 2u);
  EXPECT_EQ(run->tasks[1].TaskId, "t2");
  EXPECT_TRUE(run->progress.ended);
  EXPECT_FALSE(run->progress.succeeded);
  EXPECT_EQ(run->progress.state, "KILLED");
  // The first task's 1600000000123 milliseconds, divided by 1000 and truncated; the second task's
  // 5 plays no part.
  EXPECT_EQ(run->progress.start_seconds, 1600000000);
}

// Only a 404 says the service does not know the run; any other failure is
// the service's, and passes unchanged.
TEST(RunTasksFrom, UnknownRunIsNamedOtherFailuresPassUnchanged) {
  auto unknown = runTasksFrom("run-\x1b", statusError(404, "GET returns non 200 status: 404"));
  ASSERT_FALSE(unknown.ok());
  // The escape byte in the ID comes out as the four visible characters \x1b, so it cannot act on a
  // terminal.
  EXPECT_EQ(unknown.error().message(), "unknown run: run-\\x1b");
  EXPECT_FALSE(mendable(unknown.error())) << "a wait must end on it";

  auto refused = runTasksFrom("run-1", statusError(500, "GET returns non 200 status: 500"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "GET returns non 200 status: 500");
  // The request failure must still be attached, not just the message.
  ASSERT_NE(refused.error().request(), nullptr);

  auto broken = runTasksFrom("run-1", platform::Error("connection reset"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "connection reset");

  // Valid JSON, but an object where a list is needed, so the decoder's error is the one returned.
  auto garbled = runTasksFrom("run-1", std::string(R"({"tasks":[]})"));
  ASSERT_FALSE(garbled.ok());
  EXPECT_EQ(garbled.error().message(), "cannot unmarshal object into a list of tasks");
}

}  // namespace
}  // namespace cmd::flow
