/*
 * Turns the answer of a run-tasks request into a run with its tasks and progress. lookUpRun makes
 * the request and hands the answer to runTasksFrom, which sends request failures through
 * runTasksError and otherwise decodes and judges the tasks.
 */
#include "cmd/flow/run_tasks.h"

#include "cmd/rest/operations.h"
#include "platform/base/quote.h"

namespace cmd::flow {

platform::Error runTasksError(const std::string& run_id, platform::Error error) {
  // Null when the error carries no request failure, so it is tested before the kind and status are
  // read.
  const platform::RequestFailure* failure = error.request();
  if (failure != nullptr && failure->kind == platform::RequestFailure::Kind::Status &&
      failure->status == 404) {
    // Still the service's error response, so that a wait ends on it rather than
    // trying again.
    return platform::Error("unknown run: " + platform::EscapeControls(run_id), *failure);
  }
  return error;
}

platform::Result<RunTasks> runTasksFrom(const std::string& run_id,
                                        platform::Result<std::string> answer) {
  if (!answer.ok()) return runTasksError(run_id, answer.error());
  auto tasks = decodeTasks(*answer);
  if (!tasks.ok()) return tasks.error();
  RunTasks run{run_id, std::move(*tasks), {}};
  // Judged from run.tasks, since the decoded list has been moved from by now.
  run.progress = judgeRun(run.tasks);
  return run;
}

platform::Result<RunTasks> lookUpRun(const rest::NimbSession& session, const std::string& run_id) {
  return runTasksFrom(run_id, rest::Call(session, rest::kRunTasks, {.run = run_id}));
}

}  // namespace cmd::flow
