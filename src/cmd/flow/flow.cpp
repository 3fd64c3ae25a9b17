#include "cmd/flow/flow.h"

#include "cmd/flow/handlers.h"
#include "platform/cli/declare.h"

namespace cmd::flow {

using platform::cli::MakeCommand;
using platform::cli::SwitchFlag;
using platform::cli::TextFlag;

std::unique_ptr<platform::cli::Command> NewCommand() {
  auto group = MakeCommand("flow", "Control flows and get status");
  group->aliases = {"flow"};
  group->AddPersistentFlag(TextFlag("project", "p", "default", "project name"));

  group->AddCommand(MakeCommand("getrun", "Get past flow run instance IDs",
                                "Get the latest (default) or all past flow run instance IDs",
                                getRun));
  group->AddCommand(MakeCommand("list", "List flows",
                                "List flows in a project (\"default\" if not specified)", list));
  auto& start_cmd = group->AddCommand(MakeCommand(
      "start", "Start flow", "Start a flow and does nothing if it's already running", start));
  start_cmd.AddLocalFlag(SwitchFlag(
      "wait", "",
      "wait until the started runs end; exit 0 when all succeeded, 2 when one did not, 1 on "
      "an error, 130 on Ctrl-C, 143 on SIGTERM"));
  start_cmd.AddLocalFlag(TextFlag(
      "timeout", "", "", "with --wait, give up waiting after this long, such as 30m (exit 3)"));
  start_cmd.AddLocalFlag(TextFlag("interval", "", "5s",
                                  "with --wait, the time between looks at the runs (at least 1s)"));
  auto& status_cmd =
      group->AddCommand(MakeCommand("status", "Get the status of a flow", "", status));
  status_cmd.AddLocalFlag(SwitchFlag(
      "watch", "", "report again every interval until Ctrl-C (a table redrawn on a terminal)"));
  status_cmd.AddLocalFlag(TextFlag(
      "interval", "", "5s", "with --watch, the time between looks at the flows (at least 1s)"));
  group->AddCommand(MakeCommand("stop", "Stop flow", "Stop a flow if it's running", stop));
  auto& wait_cmd = group->AddCommand(MakeCommand(
      "wait", "Wait for the latest runs of flows to end",
      "Wait for the latest runs of the named flows (every flow of the project when none is "
      "named) to end, without starting anything; exit 0 when all succeeded, 2 when one did "
      "not, 3 when the time-out passed, 1 on an error (such as a flow without a run), 130 on "
      "Ctrl-C, 143 on SIGTERM",
      waitLatest));
  wait_cmd.AddLocalFlag(
      TextFlag("timeout", "", "", "give up waiting after this long, such as 30m (exit 3)"));
  wait_cmd.AddLocalFlag(
      TextFlag("interval", "", "5s", "the time between looks at the runs (at least 1s)"));
  return group;
}

}  // namespace cmd::flow
