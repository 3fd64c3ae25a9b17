/*
 * Declares the flow commands and ties each to its handler; no handler runs while the tree is
 * built. Parsed flag values land in objects held by shared pointers, which the handler lambdas
 * capture too, so a value set during parsing is there when the handler reads it. `run` is captured
 * by reference and must outlive the returned tree.
 */
#include "cmd/flow/flow.h"

#include "cmd/flow/handlers.h"
#include "platform/cli/declare.h"

namespace cmd::flow {

using platform::cli::Command;
using platform::cli::MakeCommand;
using platform::cli::SwitchFlag;
using platform::cli::TextFlag;

// Each handler's flags live in a struct its declarations bind, shared with
// the handler that reads them.
std::unique_ptr<Command> NewCommand(const rest::Run& run) {
  auto group = MakeCommand("flow", "Control flows and get status");
  group->aliases = {"flow"};
  // The flag below is bound to the string itself, and the lambdas' copies of the pointer keep that
  // string alive after this function returns.
  auto project = std::make_shared<std::string>();
  // Declared once on the group, since every subcommand's handler takes the project name.
  group->AddPersistentFlag(TextFlag("project", "p", "default", "project name", *project));

  group->AddCommand(MakeCommand("getrun", "Get past flow run instance IDs",
                                "Get the latest (default) or all past flow run instance IDs",
                                [&run, project](Command& cmd, const Args& args) {
                                  return getRun(run, *project, args, cmd.Out());
                                }));
  group->AddCommand(MakeCommand(
      "list", "List flows", "List flows in a project (\"default\" if not specified)",
      [&run, project](Command& cmd, const Args&) { return list(run, *project, cmd.Out()); }));
  // Created before the command so that the lambda can capture it; the flags added afterwards write
  // into the same struct.
  auto start_flags = std::make_shared<StartFlags>();
  // The group takes ownership of the command, and the returned reference is what the flags are
  // then added to.
  auto& start_cmd = group->AddCommand(
      MakeCommand("start", "Start flow", "Start a flow and does nothing if it's already running",
                  [&run, project, start_flags](Command& cmd, const Args& args) {
                    return start(run, *project, *start_flags, args, cmd.Out(), cmd.Err());
                  }));
  start_cmd.AddLocalFlag(SwitchFlag(
      "wait", "",
      "wait until the started runs end; exit 0 when all succeeded, 2 when one did not, 1 on "
      "an error, 130 on Ctrl-C, 143 on SIGTERM",
      start_flags->wait));
  // The time-out is bound as plain text, so nothing here checks that it is a duration. An omitted
  // flag leaves the text empty, and `timeout_given` tells that apart from an explicit empty value.
  start_cmd.AddLocalFlag(TextFlag(
      "timeout", "", "", "with --wait, give up waiting after this long, such as 30m (exit 3)",
      start_flags->pace.timeout, &start_flags->pace.timeout_given));
  // With a default of "5s" the text alone cannot show whether the user typed the flag, as
  // `--interval 5s` looks the same as leaving it out; `interval_given` makes the difference
  // visible to the handler.
  start_cmd.AddLocalFlag(TextFlag("interval", "", "5s",
                                  "with --wait, the time between looks at the runs (at least 1s)",
                                  start_flags->pace.interval, &start_flags->pace.interval_given));
  start_cmd.AddLocalFlag(TextFlag("junit", "", "",
                                  "with --wait, also write the runs to this file as a JUnit XML "
                                  "test report when the wait ends, for CI to show",
                                  start_flags->pace.junit, &start_flags->pace.junit_given));
  // A struct of its own keeps this command's interval apart from the one that `start` binds.
  auto status_flags = std::make_shared<StatusFlags>();
  auto& status_cmd = group->AddCommand(
      MakeCommand("status", "Get the status of a flow", "",
                  [&run, project, status_flags](Command& cmd, const Args& args) {
                    return status(run, *project, *status_flags, args, cmd.Out(), cmd.Err());
                  }));
  status_cmd.AddLocalFlag(SwitchFlag(
      "watch", "", "report again every interval until Ctrl-C (a table redrawn on a terminal)",
      status_flags->watch));
  status_cmd.AddLocalFlag(TextFlag(
      "interval", "", "5s", "with --watch, the time between looks at the flows (at least 1s)",
      status_flags->interval, &status_flags->interval_given));
  // Stopping has no flags of its own, so the lambda captures only `run` and the project, and the
  // handler gets no error stream.
  group->AddCommand(MakeCommand("stop", "Stop flow", "Stop a flow if it's running",
                                [&run, project](Command& cmd, const Args& args) {
                                  return stop(run, *project, args, cmd.Out());
                                }));
  auto tasks_flags = std::make_shared<TasksFlags>();
  auto& tasks_cmd = group->AddCommand(MakeCommand(
      "tasks", "List the tasks of a flow run",
      "List the tasks of the latest run of the named flow, or with --run of the run with that "
      "ID (as flow getrun prints it): task ID, status, start time and job expression; a table "
      "on a terminal, tab-separated lines otherwise. A flow without a run is an error",
      [&run, project, tasks_flags](Command& cmd, const Args& args) {
        return tasks(run, *project, *tasks_flags, args, cmd.Out());
      }));
  // Here `--run` takes the run ID as its value, and `run_given` separates an empty ID from no flag
  // at all.
  tasks_cmd.AddLocalFlag(TextFlag("run", "", "",
                                  "the run ID whose tasks to list, in place of a flow name",
                                  tasks_flags->run, &tasks_flags->run_given));
  // Holds its own pace, separate from that of `start`, although both declare the same three flags.
  // A change to a default or a help text in one place has to be repeated in the other.
  auto wait_flags = std::make_shared<FlowWaitFlags>();
  auto& wait_cmd = group->AddCommand(MakeCommand(
      "wait", "Wait for the latest runs of flows (or runs by ID) to end",
      "Wait for the latest runs of the named flows (every flow of the project when none is "
      "named) to end, without starting anything; with --run, wait for exactly the runs with "
      "the given IDs (as flow getrun and flow start --wait print them) instead. Exit 0 when "
      "all succeeded, 2 when one did not, 3 when the time-out passed, 1 on an error (such as "
      "a flow without a run or an unknown run ID), 130 on Ctrl-C, 143 on SIGTERM",
      [&run, project, wait_flags](Command& cmd, const Args& args) {
        return wait(run, *project, *wait_flags, args, cmd.Out(), cmd.Err());
      }));
  // Unlike the flag of the same name on `tasks`, this is a switch without a value: the IDs are the
  // positional arguments, and the handler decides by this flag whether to read them as flow names.
  wait_cmd.AddLocalFlag(
      SwitchFlag("run", "", "the arguments are run IDs to wait for, not flow names; no -p needed",
                 wait_flags->run));
  wait_cmd.AddLocalFlag(TextFlag("timeout", "", "",
                                 "give up waiting after this long, such as 30m (exit 3)",
                                 wait_flags->pace.timeout, &wait_flags->pace.timeout_given));
  wait_cmd.AddLocalFlag(TextFlag("interval", "", "5s",
                                 "the time between looks at the runs (at least 1s)",
                                 wait_flags->pace.interval, &wait_flags->pace.interval_given));
  // As with the flags above, only the path text is recorded here; no file is opened while the tree
  // is built.
  wait_cmd.AddLocalFlag(
      TextFlag("junit", "", "",
               "also write the runs to this file as a JUnit XML test report when the wait ends, "
               "for CI to show",
               wait_flags->pace.junit, &wait_flags->pace.junit_given));
  // The local shared pointers end here, but the copies in the lambdas live as long as the tree,
  // and with them the flag storage.
  return group;
}

}  // namespace cmd::flow
