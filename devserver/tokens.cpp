/*
 * Issues bearer tokens for the client-credentials grant and checks them later, keeping each
 * token's record as a small file. The POST /token handler compares the client's credentials, then
 * calls Issue, which sweeps stale files, draws a random token and writes expiry and user under the
 * token's SHA-1, so the token itself is not in the record or its name. Verify hashes a presented
 * token the same way and reads that file back. Times are in milliseconds, the configured lifetime
 * in seconds.
 */
#include "devserver/tokens.h"

#include <charconv>
#include <filesystem>
#include <vector>

#include "devserver/files.h"
#include "platform/base/ascii.h"
#include "platform/crypto/crypto.h"
#include "platform/json/writer.h"

namespace devserver {
namespace {

// A token file holds the expiry in milliseconds, a line break and the user.
struct TokenRecord {
  int64_t expires_ms = 0;
  std::string user;
};

std::optional<TokenRecord> ReadRecord(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return std::nullopt;
  size_t nl = text->find('\n');
  if (nl == std::string::npos) return std::nullopt;
  TokenRecord record;
  auto [end, ec] = std::from_chars(text->data(), text->data() + nl, record.expires_ms);
  // The end check refuses trailing characters: for "12x" from_chars stops at the x and reports no
  // error.
  if (ec != std::errc() || end != text->data() + nl) return std::nullopt;
  record.user = text->substr(nl + 1);
  return record;
}

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guessed secret was right.
bool SameSecret(std::string_view a, std::string_view b) {
  // The length bit stays in the result, so padding a shorter `b` with zeros below cannot make
  // unequal lengths match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

void Answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
}

std::string OAuthError(std::string_view code, std::string_view description) {
  platform::json::Writer w;
  w.BeginObject().Key("error").String(code).Key("error_description").String(description);
  return w.EndObject().str();
}

}  // namespace

platform::Result<platform::Secret> TokenStore::Issue(const std::string& user, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  DropExpired(now_ms);
  auto token = RandomHex(32);
  if (!token) return token.error();
  // A lifetime of 3600 issued at 1000000 expires at 4600000.
  std::string record = std::to_string(now_ms + ttl_ * 1000) + "\n" + user;
  std::string path = dir_ + "/" + platform::crypto::Sha1Hex(*token);
  if (platform::Status s = WriteFile(path, record); !s) return s.error();
  return platform::Secret(*token);
}

std::optional<std::string> TokenStore::Verify(const platform::Secret& token, int64_t now_ms) const {
  if (token.empty()) return std::nullopt;
  auto record = ReadRecord(dir_ + "/" + platform::crypto::Sha1Hex(token.reveal()));
  // The expiry instant is already too late: a record of 5000 passes at 4999 and fails at 5000.
  // Testing it here means an expired file still awaiting the sweep is refused.
  if (!record || now_ms >= record->expires_ms) return std::nullopt;
  return record->user;
}

void TokenStore::DropExpired(int64_t now_ms) {
  std::error_code ec;
  // Paths are collected first and removed after the loop, so the directory does not change under
  // its iterator.
  std::vector<std::filesystem::path> expired;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() != 40) continue;  // not a token file (an unfinished write, say)
    auto record = ReadRecord(it->path().string());
    // An unparsable record goes too, since Verify would refuse it anyway.
    if (!record || now_ms >= record->expires_ms) expired.push_back(it->path());
  }
  for (const auto& path : expired) std::filesystem::remove(path, ec);
}

std::optional<platform::Secret> BearerToken(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // Also refuses the scheme with nothing after it, so a returned token has at least one character.
  if (value.size() <= kScheme.size()) return std::nullopt;
  if (!platform::ascii::EqualFold(std::string_view(value).substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  return platform::Secret(value.substr(kScheme.size()));
}

void AddTokenEndpoint(httplib::Server& server, const Options& options, TokenStore& store) {
  // Both are captured by reference and must outlive the server's handlers.
  server.Post("/token", [&options, &store](const httplib::Request& req, httplib::Response& res) {
    std::string id = req.get_param_value("client_id");
    platform::Secret secret(req.get_param_value("client_secret"));
    // A single & evaluates both comparisons, so a wrong ID does not skip the secret's.
    bool known = SameSecret(id, options.client_id) &
                 SameSecret(secret.reveal(), options.client_secret.reveal());
    if (!known || id.empty()) {
      Answer(res, 401, OAuthError("invalid_client", "client authentication failed"));
      return;
    }
    if (req.get_param_value("grant_type") != "client_credentials") {
      Answer(res, 400,
             OAuthError("unsupported_grant_type", "grant_type must be client_credentials"));
      return;
    }
    auto token = store.Issue(options.UserId(), NowMillis());
    if (!token) {
      Answer(res, 500, OAuthError("server_error", token.error().message()));
      return;
    }
    platform::json::Writer w;
    w.BeginObject().Key("access_token").String(token->reveal());
    w.Key("token_type").String("Bearer").Key("expires_in").Int(store.ttl_seconds());
    Answer(res, 200, w.EndObject().str());
  });
}

}  // namespace devserver
