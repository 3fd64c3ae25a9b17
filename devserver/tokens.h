// Access tokens: the client-credentials token endpoint and the bearer check.
// A token is kept on disk only by its SHA-1 digest, so the data directory
// never holds a usable credential.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "devserver/options.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace devserver {

class TokenStore {
 public:
  TokenStore(std::string dir, int64_t ttl_seconds) : dir_(std::move(dir)), ttl_(ttl_seconds) {}

  // A new opaque token for `user`, valid for the store's lifetime from
  // `now_ms`; expired tokens are dropped on the way. Safe for concurrent
  // calls, as is Verify.
  platform::Result<platform::Secret> Issue(const std::string& user, int64_t now_ms);
  // The user a token belongs to, when it was issued here and has not expired.
  std::optional<std::string> Verify(const platform::Secret& token, int64_t now_ms) const;

  int64_t ttl_seconds() const { return ttl_; }

 private:
  void DropExpired(int64_t now_ms);
  std::string dir_;
  int64_t ttl_;
  std::mutex mu_;  // one Issue at a time sweeps the expired tokens
};

// The token in an "Authorization: Bearer <token>" header, if there is one.
std::optional<platform::Secret> BearerToken(const httplib::Request& req);

// Registers POST /token: form fields client_id, client_secret and grant_type
// ("client_credentials"). A wrong or missing client gets 401 invalid_client, a
// wrong grant type 400 unsupported_grant_type.
void AddTokenEndpoint(httplib::Server& server, const Options& options, TokenStore& store);

}  // namespace devserver
