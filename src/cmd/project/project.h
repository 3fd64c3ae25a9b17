#pragma once

#include <memory>

#include "cmd/rest/run.h"
#include "platform/cli/command.h"

namespace cmd::project {

// Builds the `project` group with its subcommands attached; their handlers
// work with `run`, which must outlive the tree.
std::unique_ptr<platform::cli::Command> NewCommand(const rest::Run& run);

}  // namespace cmd::project
