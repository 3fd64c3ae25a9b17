// The handlers of the flow subcommands. Each reads the group's "project"
// flag, gets a session and works through the helpers; errors are returned
// unchanged.
#pragma once

#include "platform/cli/command.h"

namespace cmd::flow {

platform::Status list(platform::cli::Command& cmd, const platform::cli::Args& args);
platform::Status start(platform::cli::Command& cmd, const platform::cli::Args& args);
platform::Status stop(platform::cli::Command& cmd, const platform::cli::Args& args);
platform::Status status(platform::cli::Command& cmd, const platform::cli::Args& args);
platform::Status getRun(platform::cli::Command& cmd, const platform::cli::Args& args);
platform::Status waitLatest(platform::cli::Command& cmd, const platform::cli::Args& args);

}  // namespace cmd::flow
