/*
 * Builds the "auth" command group and runs its init and renew subcommands. NewCommand ties each
 * subcommand to a handler that works on the one shared rest::Run, and a handler's Status carries
 * any failure back to the command layer. The handlers hold that Run by reference, so it must
 * outlive the returned command tree.
 */
#include "cmd/auth/auth.h"

#include "cmd/rest/session.h"
#include "platform/cli/declare.h"

namespace cmd::auth {

using platform::cli::Args;
using platform::cli::Command;
using platform::cli::MakeCommand;

// Only the error matters here; the session itself is dropped once SessionFor has succeeded.
platform::Status initNimb(const rest::Run& run) {
  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  return platform::Ok();
}

platform::Status renew(const rest::Run& run) {
  // The settings are checked first, so an incomplete configuration is reported before Renew is
  // called.
  if (platform::Status ready = config::RequireServiceSettings(run.settings); !ready) return ready;
  auto session = rest::Renew(run.settings.config.Auth, run.cache_key, run.http);
  if (!session) return session.error();
  return platform::Ok();
}

std::unique_ptr<Command> NewCommand(const rest::Run& run) {
  auto group = MakeCommand("auth", "Authenticate to a Nimb cluster.");
  group->aliases = {"auth"};
  group->AddCommand(MakeCommand("init", "Log in a Nimb cluster with client_id",
                                "init generates a token and store it: \"vedorez auth init\"",
                                [&run](Command&, const Args&) { return initNimb(run); }));
  group->AddCommand(MakeCommand("renew", "Renew the token", "",
                                [&run](Command&, const Args&) { return renew(run); }));
  group->AddCommand(MakeCommand(
      "status", "Show the client, the service and the cached token",
      "status shows the client ID, the provider and base URL, whether a valid token is\n"
      "cached and until when, the token cache file, the config file and the context. It\n"
      "makes no request and never shows the token or the secret. Exit status 0 when a\n"
      "valid token is cached, 2 when none is (the token line says why), 1 when the\n"
      "configuration lacks what is needed: \"vedorez auth status || vedorez auth init\"",
      [&run](Command& cmd, const Args&) { return status(run, cmd.Out()); }));
  // Shared between the switch and the handler: parsing sets flags->all, and the handler's copy of
  // the pointer keeps it alive after NewCommand returns.
  auto flags = std::make_shared<LogoutFlags>();
  auto logoutCmd = MakeCommand(
      "logout", "Remove the cached token",
      "logout removes this client's token cache (and its lock file) "
      "in the chosen\ncontext, or with --all in every context of the "
      "config file; it succeeds\nwhen there is nothing to remove",
      [&run, flags](Command& cmd, const Args&) { return logout(run, *flags, cmd.Out()); });
  logoutCmd->AddLocalFlag(platform::cli::SwitchFlag(
      "all", "", "remove the token cache of every context of the config file", flags->all));
  // Moved in last, because the switch has to be added while logoutCmd still owns the command.
  group->AddCommand(std::move(logoutCmd));
  return group;
}

}  // namespace cmd::auth
