/*
 * Checks the arguments before it opens a session, then settles on one run ID, looks up that run's
 * tasks and prints them. Each step returns its error at once, so nothing is printed unless the
 * lookup succeeded.
 */
#include <ostream>

#include "cmd/flow/handlers.h"
#include "cmd/flow/latest.h"
#include "cmd/flow/run_id.h"
#include "cmd/flow/run_tasks.h"
#include "cmd/flow/task_list.h"

namespace cmd::flow {

// `flow tasks`: the tasks of one run, the flow's latest or the one --run
// names.
platform::Status tasks(const rest::Run& run, const std::string& project, const TasksFlags& flags,
                       const Args& args, std::ostream& out) {
  // Goes by whether --run was given, not by its text, so an empty value still reaches checkRunID.
  if (flags.run_given) {
    if (!args.empty()) return platform::Error("--run takes the place of the flow name");
    if (auto checked = checkRunID(flags.run); !checked.ok()) return checked;
  } else if (args.size() != 1) {
    return platform::Error("must specify ONE flow name");
  }
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  std::string run_id = flags.run;
  if (!flags.run_given) {
    auto latest = getFlowRunID(*session, project, args[0]);
    if (!latest.ok()) return latest.error();
    // The lookup can succeed with an empty ID, which is reported here instead of being looked up.
    if (latest->empty()) return platform::Error("no run");
    run_id = std::move(*latest);
  }
  auto looked = lookUpRun(*session, run_id);
  if (!looked.ok()) return looked.error();
  printTasks(out, looked->run_id, looked->tasks, run.flags.json);
  return platform::Ok();
}

}  // namespace cmd::flow
