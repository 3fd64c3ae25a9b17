#pragma once

#include <iosfwd>
#include <memory>

#include "cmd/rest/run.h"
#include "platform/cli/command.h"

namespace cmd::auth {

// Builds the `auth` group with its subcommands attached: init, renew, status,
// logout. Their handlers work with `run`, which must outlive the tree.
std::unique_ptr<platform::cli::Command> NewCommand(const rest::Run& run);

// `auth init`: makes sure the token cache holds a valid token (fetching one
// only when it does not); fails as obtaining a session fails. Prints nothing.
platform::Status initNimb(const rest::Run& run);
// `auth renew`: fetches a new token whatever the cache holds and rewrites the
// cache; fails as `init` fails. Prints nothing.
platform::Status renew(const rest::Run& run);
// `auth status`: prints the client ID, provider and base URL, whether a valid
// token is cached and until when, and the cache file (with --json as one
// object), the config file and the context; makes no request. Exits with 2,
// silently, when no valid token is cached (the token line says why: none,
// empty, sealed with another secret, for another service, expired).
platform::Status status(const rest::Run& run, std::ostream& out);

struct LogoutFlags {
  bool all = false;  // --all: every context of the file
};
// `auth logout`: removes the client's token cache in the chosen context (with
// --all in every context of the file) and its lock file and says whether
// there was one; succeeds when there was nothing to remove.
platform::Status logout(const rest::Run& run, const LogoutFlags& flags, std::ostream& out);

}  // namespace cmd::auth
