#pragma once

#include <memory>

#include "platform/cli/command.h"

namespace cmd::project {

// Builds the `project` group with its subcommands attached.
std::unique_ptr<platform::cli::Command> NewCommand();

}  // namespace cmd::project
