// `auth logout`: forgets the configured client's token by removing its cache:
// the chosen context's, or with --all every context's.
#include <ostream>
#include <string>
#include <vector>

#include "cmd/auth/auth.h"
#include "cmd/rest/session.h"
#include "platform/base/quote.h"

namespace cmd::auth {
namespace {

// "<client ID>", and " (context <name>)" past the default context, as the
// lines name whose cache it is.
std::string whose(const std::string& client_id, const std::string& context) {
  // The default context's lines are what they were before contexts.
  const bool named = !context.empty() && context != config::kDefaultContext;
  return platform::EscapeControls(client_id) +
         (named ? " (context " + platform::EscapeControls(context) + ")" : "");
}

platform::Status removeOne(std::ostream& out, const std::string& client_id,
                           const std::string& context) {
  auto removed = rest::RemoveCache(client_id, context);
  if (!removed) return removed.error();
  if (*removed) {
    out << "logged out: removed the token cache of " << whose(client_id, context) << "\n";
  } else {
    out << "not logged in: no token cache for " << whose(client_id, context) << "\n";
  }
  return platform::Ok();
}

// Every context is tried; the failures are told together at the end.
platform::Status removeAll(const config::Settings& settings, std::ostream& out) {
  const config::Source& source = settings.source;
  // Without a readable file there are no contexts: say why as logout does.
  if (source.file.empty() || source.error) return config::RequireClientID(settings);
  std::vector<std::string> failures;
  for (const config::ContextClient& context : source.contexts) {
    if (context.client_id.empty()) continue;  // it never had a cache
    if (platform::Status done = removeOne(out, context.client_id, context.name); !done) {
      failures.push_back("context " + platform::EscapeControls(context.name) + ": " +
                         done.error().message());
    }
  }
  if (failures.empty()) return platform::Ok();
  std::string text = failures.size() == 1
                         ? "logout failed for one context: "
                         : "logout failed for " + std::to_string(failures.size()) + " contexts:";
  for (const std::string& failure : failures) {
    text += (failures.size() == 1 ? "" : "\n  ") + failure;
  }
  return platform::Error(text);
}

}  // namespace

platform::Status logout(const rest::Run& run, const LogoutFlags& flags, std::ostream& out) {
  if (flags.all) return removeAll(run.settings, out);
  if (platform::Status ready = config::RequireClientID(run.settings); !ready) return ready;
  const config::AuthSection& configured = run.settings.config.Auth;
  return removeOne(out, configured.ClientID, configured.Context);
}

}  // namespace cmd::auth
