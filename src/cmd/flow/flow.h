#pragma once

#include <memory>

#include "platform/cli/command.h"

namespace cmd::flow {

// Builds the `flow` group with its subcommands attached.
std::unique_ptr<platform::cli::Command> NewCommand();

}  // namespace cmd::flow
