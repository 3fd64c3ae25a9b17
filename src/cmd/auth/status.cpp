// `auth status`: what the token cache holds for the configured client, read
// without any request. The token itself and the secret are never shown, nor
// a password written in the provider or base URL.
#include <chrono>
#include <ostream>

#include "cmd/auth/auth.h"
#include "cmd/rest/encrypt.h"
#include "cmd/rest/session.h"
#include "cmd/rest/timefmt.h"
#include "platform/base/url.h"
#include "platform/json/writer.h"

namespace cmd::auth {
namespace {

using std::chrono::seconds;

// "1h2m3s", "4m0s", "59s": whole seconds, the largest unit first.
std::string timeLeft(seconds left) {
  const int64_t total = left.count();
  const int64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
  std::string text;
  if (h > 0) text += std::to_string(h) + "h";
  if (h > 0 || m > 0) text += std::to_string(m) + "m";
  return text + std::to_string(s) + "s";
}

std::string tokenLine(const rest::CacheView& view, seconds left) {
  const auto expiry = std::chrono::time_point_cast<seconds>(view.session.ExpireTime);
  if (view.valid) {
    return "valid until " + rest::FormatReadable(expiry) + " (" + timeLeft(left) + " left)";
  }
  if (!view.exists) return "none cached (run: vedorez auth init)";
  if (!view.opens) {
    return "none usable: the cache is empty, sealed with another client secret, or for "
           "another client ID or service (run: vedorez auth init)";
  }
  if (view.session.Token.empty()) return "none cached (run: vedorez auth init)";
  return "expired at " + rest::FormatReadable(expiry) + " (run: vedorez auth init)";
}

}  // namespace

platform::Status status(platform::cli::Command& cmd, const platform::cli::Args& /*args*/) {
  if (platform::Status ready = config::RequireServiceSettings(); !ready) return ready;
  auto view = rest::InspectCache(config::Config().Auth, rest::EncryptKey());
  if (!view) return view.error();
  const rest::NimbSession& session = view->session;
  const seconds left =
      view->valid ? std::chrono::duration_cast<seconds>(session.ExpireTime - rest::Clock::now())
                  : seconds(0);
  std::ostream& out = cmd.Out();
  if (cmd.Flags().GetBool("json")) {
    platform::json::Writer w;
    w.BeginObject()
        .Key("clientId")
        .String(session.ClientID)
        .Key("providerUrl")
        .String(platform::Redacted(session.ProviderURL))
        .Key("baseUrl")
        .String(platform::Redacted(session.BaseURL))
        .Key("valid")
        .Bool(view->valid)
        .Key("expireTime")
        .String(view->opens && !session.Token.empty() ? rest::FormatRFC3339(session.ExpireTime)
                                                      : "")
        .Key("secondsLeft")
        .Int(left.count())
        .Key("cacheFile")
        .String(view->path)
        .EndObject();
    out << w.str() << "\n";
  } else {
    out << "client ID:  " << session.ClientID << "\n"
        << "provider:   " << platform::Redacted(session.ProviderURL) << "\n"
        << "base URL:   " << platform::Redacted(session.BaseURL) << "\n"
        << "token:      " << tokenLine(*view, left) << "\n"
        << "cache file: " << view->path << "\n";
  }
  if (!view->valid) return platform::Error::Silent(1);
  return platform::Ok();
}

}  // namespace cmd::auth
