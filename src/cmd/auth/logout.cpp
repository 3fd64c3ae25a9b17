// `auth logout`: forgets the configured client's token by removing its cache:
// the chosen context's, or with --all every context's.
#include <ostream>

#include "cmd/auth/auth.h"
#include "cmd/rest/session.h"

namespace cmd::auth {
namespace {

platform::Status removeOne(platform::cli::Command& cmd, const std::string& client_id,
                           const std::string& context) {
  auto removed = rest::RemoveCache(client_id, context);
  if (!removed) return removed.error();
  // The default context's lines are what they were before contexts.
  const std::string whose =
      client_id +
      (context.empty() || context == config::kDefaultContext ? "" : " (context " + context + ")");
  if (*removed) {
    cmd.Out() << "logged out: removed the token cache of " << whose << "\n";
  } else {
    cmd.Out() << "not logged in: no token cache for " << whose << "\n";
  }
  return platform::Ok();
}

platform::Status removeAll(platform::cli::Command& cmd) {
  const config::Source& source = config::ConfigSource();
  // Without a readable file there are no contexts: say why as logout does.
  if (source.file.empty() || source.error) return config::RequireClientID();
  for (const config::ContextClient& context : source.contexts) {
    if (context.client_id.empty()) continue;  // it never had a cache
    if (platform::Status done = removeOne(cmd, context.client_id, context.name); !done) {
      return done;
    }
  }
  return platform::Ok();
}

}  // namespace

platform::Status logout(platform::cli::Command& cmd, const platform::cli::Args& /*args*/) {
  if (cmd.Flags().GetBool("all")) return removeAll(cmd);
  if (platform::Status ready = config::RequireClientID(); !ready) return ready;
  const config::AuthSection& auth = config::Config().Auth;
  return removeOne(cmd, auth.ClientID, auth.Context);
}

}  // namespace cmd::auth
