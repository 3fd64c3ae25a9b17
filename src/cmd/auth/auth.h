#pragma once

#include <memory>

#include "platform/cli/command.h"

namespace cmd::auth {

// Builds the `auth` group with its subcommands attached: init, then renew.
std::unique_ptr<platform::cli::Command> NewCommand();

// `auth init`: makes sure the token cache holds a valid token (fetching one
// only when it does not); fails as obtaining a session fails. Prints nothing.
platform::Status initNimb(platform::cli::Command& cmd, const platform::cli::Args& args);
// `auth renew`: fetches a new token whatever the cache holds and rewrites the
// cache; fails as `init` fails. Prints nothing.
platform::Status renew(platform::cli::Command& cmd, const platform::cli::Args& args);

}  // namespace cmd::auth
