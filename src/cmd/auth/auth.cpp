#include "cmd/auth/auth.h"

namespace cmd::auth {

std::unique_ptr<platform::cli::Command> NewCommand() {
  auto group = std::make_unique<platform::cli::Command>();
  group->use = "auth";
  group->aliases = {"auth"};
  group->short_description = "Authenticate to a Nimb cluster.";
  return group;
}

}  // namespace cmd::auth
