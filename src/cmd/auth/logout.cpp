// `auth logout`: forgets the configured client's token by removing its cache:
// the chosen context's, or with --all every context's.
#include <ostream>

#include "cmd/auth/auth.h"
#include "cmd/rest/session.h"

namespace cmd::auth {
namespace {

platform::Status removeOne(std::ostream& out, const std::string& client_id,
                           const std::string& context) {
  auto removed = rest::RemoveCache(client_id, context);
  if (!removed) return removed.error();
  // The default context's lines are what they were before contexts.
  const std::string whose =
      client_id +
      (context.empty() || context == config::kDefaultContext ? "" : " (context " + context + ")");
  if (*removed) {
    out << "logged out: removed the token cache of " << whose << "\n";
  } else {
    out << "not logged in: no token cache for " << whose << "\n";
  }
  return platform::Ok();
}

platform::Status removeAll(const config::Settings& settings, std::ostream& out) {
  const config::Source& source = settings.source;
  // Without a readable file there are no contexts: say why as logout does.
  if (source.file.empty() || source.error) return config::RequireClientID(settings);
  for (const config::ContextClient& context : source.contexts) {
    if (context.client_id.empty()) continue;  // it never had a cache
    if (platform::Status done = removeOne(out, context.client_id, context.name); !done) {
      return done;
    }
  }
  return platform::Ok();
}

}  // namespace

platform::Status logout(const rest::Run& run, const LogoutFlags& flags, std::ostream& out) {
  if (flags.all) return removeAll(run.settings, out);
  if (platform::Status ready = config::RequireClientID(run.settings); !ready) return ready;
  const config::AuthSection& configured = run.settings.config.Auth;
  return removeOne(out, configured.ClientID, configured.Context);
}

}  // namespace cmd::auth
