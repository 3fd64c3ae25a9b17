#include "cmd/flow/flow.h"

namespace cmd::flow {

std::unique_ptr<platform::cli::Command> NewCommand() {
  auto group = std::make_unique<platform::cli::Command>();
  group->use = "flow";
  group->aliases = {"flow"};
  group->short_description = "Control flows and get status";
  return group;
}

}  // namespace cmd::flow
