// `auth logout`: forgets the configured client's token by removing its cache.
#include <ostream>

#include "cmd/auth/auth.h"
#include "cmd/rest/session.h"

namespace cmd::auth {

platform::Status logout(platform::cli::Command& cmd, const platform::cli::Args& /*args*/) {
  if (platform::Status ready = config::RequireClientID(); !ready) return ready;
  const std::string& client_id = config::Config().Auth.ClientID;
  auto removed = rest::RemoveCache(client_id);
  if (!removed) return removed.error();
  if (*removed) {
    cmd.Out() << "logged out: removed the token cache of " << client_id << "\n";
  } else {
    cmd.Out() << "not logged in: no token cache for " << client_id << "\n";
  }
  return platform::Ok();
}

}  // namespace cmd::auth
