// One run looked up by its ID through the run-tasks operation
// (rest::kRunTasks): its tasks and how it stands. A run ID the service does
// not know (404) is an error naming it, so that a mistyped or foreign ID is
// told apart from a failing service; it keeps the 404 as its request
// failure, which no repeat mends.
#pragma once

#include <string>
#include <vector>

#include "cmd/flow/task.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::flow {

struct RunTasks {
  std::string run_id;
  std::vector<Task> tasks;  // in the service's order
  RunProgress progress;     // judgeRun of the tasks
};

// The error of a failed run-tasks request for `run_id`: "unknown run: <ID>"
// for a 404, else `error` unchanged.
platform::Error runTasksError(const std::string& run_id, platform::Error error);

// The run made from the run-tasks answer for `run_id`, as the request (alone
// or through rest::Fanout) handed it back. Fails with "unknown run: <ID>"
// for a 404, the request's error for any other failure, or the decoder's.
platform::Result<RunTasks> runTasksFrom(const std::string& run_id,
                                        platform::Result<std::string> answer);

// Asks the service for the tasks of `run_id`. Fails as runTasksFrom.
platform::Result<RunTasks> lookUpRun(const rest::NimbSession& session, const std::string& run_id);

}  // namespace cmd::flow
