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

}  // namespace

std::unique_ptr<platform::cli::Command> NewCommand() {
  auto group = std::make_unique<platform::cli::Command>();
  group->use = "flow";
  group->aliases = {"flow"};
  group->short_description = "Control flows and get status";

  platform::cli::Flag project;
  project.name = "project";
  project.shorthand = "p";
  project.kind = platform::cli::FlagKind::Text;
  project.usage = "project name";
  project.default_value = "default";
  group->AddPersistentFlag(std::move(project));

  group->AddCommand(subcommand("getrun", "Get past flow run instance IDs",
                               "Get the latest (default) or all past flow run instance IDs",
                               getRun));
  group->AddCommand(subcommand("list", "List flows",
                               "List flows in a project (\"default\" if not specified)", list));
  group->AddCommand(subcommand("start", "Start flow",
                               "Start a flow and does nothing if it's already running", start));
  group->AddCommand(subcommand("status", "Get the status of a flow", "", status));
  group->AddCommand(subcommand("stop", "Stop flow", "Stop a flow if it's running", stop));
  return group;
}

}  // namespace cmd::flow
