// `auth status`: what the token cache holds for the configured client, read
// without any request. The token itself and the secret are never shown, nor
// a password written in the provider or base URL.
#include <chrono>
#include <ostream>
#include <string_view>

#include "cmd/auth/auth.h"
#include "cmd/rest/session.h"
#include "cmd/rest/timefmt.h"
#include "platform/base/url.h"
#include "platform/json/writer.h"

namespace cmd::auth {
namespace {

using std::chrono::seconds;

// The exit status when no valid token is cached: not 1, which says that the
// command failed (no configuration, say) and comes with its "Error:" report.
constexpr int kNoValidToken = 2;

// "1h2m3s", "4m0s", "59s": whole seconds, the largest unit first.
std::string timeLeft(seconds left) {
  const int64_t total = left.count();
  const int64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
  std::string text;
  if (h > 0) text += std::to_string(h) + "h";
  if (h > 0 || m > 0) text += std::to_string(m) + "m";
  return text + std::to_string(s) + "s";
}

// What differs between the cache's session and the configured one.
std::string otherService(const rest::CacheView& view) {
  struct Field {
    const char* name;
    const std::string& stored;
    const std::string& configured;
  };
  const Field fields[] = {
      {"provider URL", view.stored.ProviderURL, view.session.ProviderURL},
      {"base URL", view.stored.BaseURL, view.session.BaseURL},
      {"client ID", view.stored.ClientID, view.session.ClientID},
  };
  std::string text;
  for (const Field& field : fields) {
    if (field.stored == field.configured) continue;
    text += (text.empty() ? "" : " and ") + std::string(field.name) + " (" +
            platform::Redacted(field.stored) + ")";
  }
  return "the cache is for another " + (text.empty() ? "service" : text);
}

std::string unusable(const rest::CacheView& view) {
  using Unusable = rest::CacheView::Unusable;
  switch (view.unusable) {
    case Unusable::Empty:
      return "the cache is empty (the last token request failed)";
    case Unusable::OtherSecret:
      return "the cache is sealed with another client secret";
    case Unusable::OtherService:
      return otherService(view);
    case Unusable::None:
      break;
  }
  return "the cache is empty or sealed with another client secret";
}

// The same reason as a word for --json: "" when the token is valid.
std::string_view reasonWord(const rest::CacheView& view) {
  using Unusable = rest::CacheView::Unusable;
  if (view.valid) return "";
  if (!view.exists) return "absent";
  if (!view.opens) {
    return view.unusable == Unusable::OtherService  ? "another-service"
           : view.unusable == Unusable::OtherSecret ? "another-secret"
                                                    : "empty";
  }
  return view.session.Token.empty() ? "absent" : "expired";
}

// `login`: the command line that logs in to the same cluster.
std::string tokenLine(const rest::CacheView& view, seconds left, const std::string& login) {
  const auto expiry = std::chrono::time_point_cast<seconds>(view.session.ExpireTime);
  if (view.valid) {
    return "valid until " + rest::FormatReadable(expiry) + " (" + timeLeft(left) + " left)";
  }
  const std::string hint = " (run: " + login + ")";
  if (!view.exists) return "none cached" + hint;
  if (!view.opens) return "none usable: " + unusable(view) + hint;
  if (view.session.Token.empty()) return "none cached" + hint;
  return "expired at " + rest::FormatReadable(expiry) + hint;
}

}  // namespace

platform::Status status(const rest::Run& run, std::ostream& out) {
  if (platform::Status ready = config::RequireServiceSettings(run.settings); !ready) return ready;
  const config::AuthSection& configured = run.settings.config.Auth;
  auto view = rest::InspectCache(configured, run.cache_key);
  if (!view) return view.error();
  const rest::NimbSession& session = view->session;
  const seconds left =
      view->valid ? std::chrono::duration_cast<seconds>(session.ExpireTime - rest::Clock::now())
                  : seconds(0);
  if (run.flags.json) {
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
        .Key("configFile")
        .String(run.settings.source.file)
        .Key("context")
        .String(configured.Context)
        .Key("reason")
        .String(reasonWord(*view))
        .EndObject();
    out << w.str() << "\n";
  } else {
    out << "client ID:  " << session.ClientID << "\n"
        << "provider:   " << platform::Redacted(session.ProviderURL) << "\n"
        << "base URL:   " << platform::Redacted(session.BaseURL) << "\n"
        << "token:      " << tokenLine(*view, left, rest::CommandPrefix(run) + " auth init") << "\n"
        << "cache file: " << view->path << "\n";
    out << "config:     " << run.settings.source.file << "\n"
        << "context:    " << configured.Context << "\n";
  }
  if (!view->valid) return platform::Error::Silent(kNoValidToken);
  return platform::Ok();
}

}  // namespace cmd::auth
