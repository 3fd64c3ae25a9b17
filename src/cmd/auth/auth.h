#pragma once

#include <memory>

#include "platform/cli/command.h"

namespace cmd::auth {

// Builds the `auth` group with its subcommands attached.
std::unique_ptr<platform::cli::Command> NewCommand();

}  // namespace cmd::auth
