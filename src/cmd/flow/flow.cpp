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
      "an error, 130 on Ctrl-C"));
  start_cmd.AddLocalFlag(TextFlag(
      "timeout", "", "", "with --wait, give up waiting after this long, such as 30m (exit 3)"));
  start_cmd.AddLocalFlag(
      TextFlag("interval", "", "5s", "with --wait, the time between looks at the runs"));
  auto& status_cmd =
      group->AddCommand(MakeCommand("status", "Get the status of a flow", "", status));
  status_cmd.AddLocalFlag(SwitchFlag(
      "watch", "", "report again every interval until Ctrl-C (a table redrawn on a terminal)"));
  status_cmd.AddLocalFlag(
      TextFlag("interval", "", "5s", "with --watch, the time between looks at the flows"));
  group->AddCommand(MakeCommand("stop", "Stop flow", "Stop a flow if it's running", stop));
  return group;
}

}  // namespace cmd::flow
