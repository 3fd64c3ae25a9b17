// The token request: an OAuth 2.0 client-credentials grant posted as a form
// to the provider's "/token" path.
#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "cmd/rest/decode.h"
#include "cmd/rest/error_message.h"
#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/session.h"
#include "cmd/rest/session_internal.h"
#include "cmd/rest/timefmt.h"
#include "cmd/rest/transport.h"
#include "platform/base/ascii.h"
#include "platform/base/url.h"
#include "platform/http/client.h"
#include "platform/log/log.h"

namespace cmd::rest {
namespace {

// Beyond this an expiry would overflow the clock; a century is "never".
constexpr int64_t kMaxLifetimeSeconds = 100LL * 366 * 24 * 3600;

bool IsSchemeChar(char c, bool first) {
  if (platform::ascii::IsAlpha(c)) return true;
  return !first && (platform::ascii::IsDigit(c) || c == '+' || c == '-' || c == '.');
}

// Form encoding of one value: unreserved characters stay, blank is "+",
// everything else %XX.
std::string FormEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (platform::ascii::IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    }
  }
  return out;
}

// End of the JSON value starting at `pos` (a string, or anything up to the
// next "," "}" or "]" outside strings and nested brackets).
size_t ValueEnd(std::string_view text, size_t pos) {
  if (pos < text.size() && text[pos] == '"') {
    for (size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    return text.size();
  }
  int depth = 0;
  bool in_string = false;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ',') {
      if (depth == 0) return i;
      if (c != ',') --depth;
    }
  }
  return text.size();
}

std::string Describe(const NimbSession& s) {
  return "{ProviderURL:" + platform::Redacted(s.ProviderURL) +
         " BaseURL:" + platform::Redacted(s.BaseURL) + " ClientID:" + s.ClientID +
         " Token:" + std::string(s.Token.masked()) + " ExpireTime:" + FormatReadable(s.ExpireTime) +
         "}";
}

bool isTokenName(std::string_view name) {
  return name == "access_token" || name == "refresh_token" || name == "id_token";
}

// The values of the token names in a form-encoded answer
// ("access_token=...&scope=...") replaced by the mask.
std::string maskFormTokens(std::string_view body) {
  std::string out;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(start, end - start);
    size_t equals = pair.find('=');
    if (start > 0) out.push_back('&');
    if (equals != std::string_view::npos && isTokenName(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1));
      out.append(platform::kMask);
    } else {
      out.append(pair);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

platform::Result<std::string> tokenURL(const std::string& provider_url) {
  const std::string& url = provider_url;
  if (url.empty()) return platform::Error("parse \"\": empty url");
  auto with_query = [&](std::string prefix, size_t rest) {
    size_t question = url.find('?', rest);
    std::string query = question == std::string::npos ? "" : url.substr(question + 1);
    return prefix + "/token" + (query.empty() ? "" : "?" + query);
  };
  if (url[0] == '/') return with_query("", 0);
  size_t colon = url.find(':');
  bool scheme_ok = colon != std::string::npos && colon > 0;
  for (size_t i = 0; scheme_ok && i < colon; ++i) scheme_ok = IsSchemeChar(url[i], i == 0);
  if (scheme_ok && url.compare(colon, 3, "://") == 0) {
    size_t authority = colon + 3;
    size_t end = url.find_first_of("/?", authority);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end);
    size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
    if (end > host) return with_query(url.substr(0, end), end);
  }
  return platform::Error("parse \"" + platform::Redacted(url) + "\": invalid URI for request");
}

platform::Secret tokenRequestBody(const std::string& client_id,
                                  const platform::Secret& client_secret) {
  // An empty secret is sent as an empty field: providers that expect the
  // field refuse a request without it.
  return platform::Secret("client_id=" + FormEscape(client_id) + "&client_secret=" +
                          FormEscape(client_secret.reveal()) + "&grant_type=client_credentials");
}

std::string maskTokenResponse(std::string_view body) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t quote = body.find('"', pos);
    if (quote == std::string_view::npos) break;
    size_t key_end = ValueEnd(body, quote);
    std::string_view key = body.substr(quote, key_end - quote);
    pos = key_end;
    // A key written with escapes may spell one of the names once decoded
    // ("acc\u0065ss_token"): its value is masked too.
    bool secret = (key.size() >= 2 && isTokenName(key.substr(1, key.size() - 2))) ||
                  key.find('\\') != std::string_view::npos;
    if (!secret) continue;
    size_t p = key_end;
    while (p < body.size() && std::isspace(static_cast<unsigned char>(body[p]))) ++p;
    if (p >= body.size() || body[p] != ':') continue;
    ++p;
    while (p < body.size() && std::isspace(static_cast<unsigned char>(body[p]))) ++p;
    size_t value_end = ValueEnd(body, p);
    out.append(body.substr(copied, p - copied));
    out += "\"" + std::string(platform::kMask) + "\"";
    copied = pos = value_end;
  }
  out.append(body.substr(copied));
  return maskFormTokens(out);
}

platform::Result<Clock::time_point> getToken(NimbSession& session,
                                             const config::AuthSection& auth) {
  auto url = tokenURL(auth.ProviderURL);
  if (!url) return url.error();
  platform::http::Request request;
  request.method = "POST";
  request.url = *url;
  request.user_agent = UserAgent();
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = tokenRequestBody(auth.ClientID, auth.ClientSecret).reveal();
  // An error response's message comes from its first bytes; the rest is not read.
  request.read_body = platform::http::ReadBody::OnlyOn200;
  const Clock::time_point issued = Clock::now();
  // The client secret never follows a redirect to another origin.
  request.redirects = platform::http::Redirects::SameOrigin;
  auto response = Transfer(request, Idempotence::Mutation, session.Http);
  if (!response) return response.error();
  // The provider's message may quote the secret or a token, and may hold bytes
  // that drive a terminal: they are shown masked and escaped.
  const std::vector<std::string_view> secrets = {auth.ClientSecret.reveal(),
                                                 session.Token.reveal()};
  const bool refused = response->status_code != 200;
  if (platform::log::Enabled(platform::log::Level::Debug)) {
    platform::log::Debug(
        "Token response: " +
        maskedMessage(maskTokenResponse(response->body), secrets,
                      refused ? kMaxMessageCharacters : std::numeric_limits<size_t>::max()));
  }
  auto failed = [&] {
    std::string text = "token request failed: " + maskedMessage(response->status_line, secrets);
    std::string message = serviceMessage(*response, secrets);
    if (!message.empty()) text += ": " + message;
    return platform::Error(text);
  };
  // An error response is a failed login, not a session, whatever its body
  // holds.
  if (refused) return failed();
  auto token = decodeTokenResponse(response->body);
  if (!token) return token.error();
  if (token->access_token.empty()) return failed();
  // An absent, zero or negative lifetime: expired at once for later runs.
  int64_t lifetime = std::clamp<int64_t>(token->expires_in, 0, kMaxLifetimeSeconds);
  session.Token = token->access_token;
  session.ExpireTime = Clock::now() + std::chrono::seconds(lifetime);
  platform::log::Debug("generated a new token [" + std::string(session.Token.masked()) +
                       "], expiring at [" + FormatReadable(session.ExpireTime) + "]");
  platform::log::Debug("NimbSession object: " + Describe(session));
  if (lifetime == 0) {
    platform::log::Debug("the token has no lifetime: it serves this run only");
    return Clock::time_point::max();
  }
  return renewAt(session.ExpireTime, issued);
}

}  // namespace cmd::rest
