#include "cmd/project/project.h"

namespace cmd::project {

std::unique_ptr<platform::cli::Command> NewCommand() {
  auto group = std::make_unique<platform::cli::Command>();
  group->use = "project";
  group->aliases = {"project"};
  group->short_description = "Update a project in the user's account";
  return group;
}

}  // namespace cmd::project
