#include "cmd/auth/auth.h"

#include <utility>

#include "cmd/rest/session.h"

namespace cmd::auth {
namespace {

using platform::cli::Command;

std::unique_ptr<Command> subcommand(std::string use, std::string short_text, std::string long_text,
                                    platform::cli::Handler handler) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->short_description = std::move(short_text);
  cmd->long_description = std::move(long_text);
  cmd->handler = std::move(handler);
  return cmd;
}

}  // namespace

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
  auto group = std::make_unique<Command>();
  group->use = "auth";
  group->aliases = {"auth"};
  group->short_description = "Authenticate to a Nimb cluster.";
  group->AddCommand(subcommand("init", "Log in a Nimb cluster with client_id",
                               "init generates a token and store it: \"vedorez auth init\"",
                               initNimb));
  group->AddCommand(subcommand("renew", "Renew the token", "", renew));
  group->AddCommand(
      subcommand("status", "Show the client, the service and the cached token",
                 "status shows the client ID, the provider and base URL, whether a valid token is\n"
                 "cached and until when, and the token cache file. It makes no request and never\n"
                 "shows the token or the secret. Exit status 0 when a valid token is cached, 1\n"
                 "otherwise: \"vedorez auth status || vedorez auth init\"",
                 status));
  group->AddCommand(subcommand("logout", "Remove the cached token",
                               "logout removes this client's token cache (and its lock file); "
                               "it succeeds\nwhen there is nothing to remove",
                               logout));
  return group;
}

}  // namespace cmd::auth
