#include "cmd/auth/auth.h"

#include "cmd/rest/session.h"
#include "platform/cli/declare.h"

namespace cmd::auth {

using platform::cli::Command;
using platform::cli::MakeCommand;

platform::Status initNimb(Command& /*cmd*/, const platform::cli::Args& /*args*/) {
  auto session = rest::New();
  if (!session) return session.error();
  return platform::Ok();
}

platform::Status renew(Command& /*cmd*/, const platform::cli::Args& /*args*/) {
  auto session = rest::Renew();
  if (!session) return session.error();
  return platform::Ok();
}

std::unique_ptr<Command> NewCommand() {
  auto group = MakeCommand("auth", "Authenticate to a Nimb cluster.");
  group->aliases = {"auth"};
  group->AddCommand(MakeCommand("init", "Log in a Nimb cluster with client_id",
                                "init generates a token and store it: \"vedorez auth init\"",
                                initNimb));
  group->AddCommand(MakeCommand("renew", "Renew the token", "", renew));
  group->AddCommand(MakeCommand(
      "status", "Show the client, the service and the cached token",
      "status shows the client ID, the provider and base URL, whether a valid token is\n"
      "cached and until when, and the token cache file. It makes no request and never\n"
      "shows the token or the secret. Exit status 0 when a valid token is cached, 1\n"
      "otherwise: \"vedorez auth status || vedorez auth init\"",
      status));
  group->AddCommand(MakeCommand("logout", "Remove the cached token",
                                "logout removes this client's token cache (and its lock file); "
                                "it succeeds\nwhen there is nothing to remove",
                                logout));
  return group;
}

}  // namespace cmd::auth
