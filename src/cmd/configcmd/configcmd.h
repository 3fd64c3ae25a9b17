// The `config` command group: `config view` shows the configuration file read,
// the chosen context and each setting with where its value came from;
// `config contexts` lists the file's contexts. Neither makes a request, and
// the client secret shows only as the mask.
#pragma once

#include <memory>

#include "cmd/rest/run.h"
#include "platform/cli/command.h"

namespace cmd::configcmd {

// Builds the `config` group with `view` and `contexts` attached; they show
// `run`'s settings (`run` must outlive the tree).
std::unique_ptr<platform::cli::Command> NewCommand(const rest::Run& run);

}  // namespace cmd::configcmd
