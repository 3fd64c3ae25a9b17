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
      "cached and until when, the token cache file, the config file and the context. It\n"
      "makes no request and never shows the token or the secret. Exit status 0 when a\n"
      "valid token is cached, 2 when none is (the token line says why), 1 when the\n"
      "configuration lacks what is needed: \"vedorez auth status || vedorez auth init\"",
      status));
  auto logoutCmd = MakeCommand("logout", "Remove the cached token",
                               "logout removes this client's token cache (and its lock file) "
                               "in the chosen\ncontext, or with --all in every context of the "
                               "config file; it succeeds\nwhen there is nothing to remove",
                               logout);
  logoutCmd->AddLocalFlag(platform::cli::SwitchFlag(
      "all", "", "remove the token cache of every context of the config file"));
  group->AddCommand(std::move(logoutCmd));
  return group;
}

}  // namespace cmd::auth
