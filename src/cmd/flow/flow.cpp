#include "cmd/flow/flow.h"

#include <string>

#include "cmd/flow/handlers.h"

namespace cmd::flow {
namespace {

std::unique_ptr<platform::cli::Command> subcommand(std::string use, std::string short_text,
                                                   std::string long_text,
                                                   platform::cli::Handler handler) {
  auto cmd = std::make_unique<platform::cli::Command>();
  cmd->use = std::move(use);
  cmd->short_description = std::move(short_text);
  cmd->long_description = std::move(long_text);
  cmd->handler = std::move(handler);
  return cmd;
}

platform::cli::Flag textFlag(std::string name, std::string default_value, std::string usage) {
  platform::cli::Flag flag;
  flag.name = std::move(name);
  flag.kind = platform::cli::FlagKind::Text;
  flag.default_value = std::move(default_value);
  flag.usage = std::move(usage);
  return flag;
}

platform::cli::Flag switchFlag(std::string name, std::string usage) {
  platform::cli::Flag flag;
  flag.name = std::move(name);
  flag.kind = platform::cli::FlagKind::Switch;
  flag.default_value = "false";
  flag.usage = std::move(usage);
  return flag;
}

}  // namespace

std::unique_ptr<platform::cli::Command> NewCommand() {
  auto group = std::make_unique<platform::cli::Command>();
  group->use = "flow";
  group->aliases = {"flow"};
  group->short_description = "Control flows and get status";

  platform::cli::Flag project = textFlag("project", "default", "project name");
  project.shorthand = "p";
  group->AddPersistentFlag(std::move(project));

  group->AddCommand(subcommand("getrun", "Get past flow run instance IDs",
                               "Get the latest (default) or all past flow run instance IDs",
                               getRun));
  group->AddCommand(subcommand("list", "List flows",
                               "List flows in a project (\"default\" if not specified)", list));
  auto& start_cmd = group->AddCommand(subcommand(
      "start", "Start flow", "Start a flow and does nothing if it's already running", start));
  start_cmd.AddLocalFlag(switchFlag(
      "wait",
      "wait until the started runs end; exit 0 when all succeeded, 2 when one did not, 1 on "
      "an error, 130 on Ctrl-C"));
  start_cmd.AddLocalFlag(textFlag(
      "timeout", "", "with --wait, give up waiting after this long, such as 30m (exit 3)"));
  start_cmd.AddLocalFlag(
      textFlag("interval", "5s", "with --wait, the time between looks at the runs"));
  group->AddCommand(subcommand("status", "Get the status of a flow", "", status));
  group->AddCommand(subcommand("stop", "Stop flow", "Stop a flow if it's running", stop));
  return group;
}

}  // namespace cmd::flow
