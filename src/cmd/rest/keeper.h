// The token a session's requests send: its one holder, shared by the copies
// of one session, so that one renewal serves every later request of the
// run, and safe to use from several threads at once.
#pragma once

#include <mutex>

#include "cmd/config/config.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

class TokenKeeper {
 public:
  // Renewals ask for a token with `auth`'s client, sealing the cache with
  // `key`, their requests going out under `http`.
  TokenKeeper(config::AuthSection auth, platform::Secret key, HttpSettings http,
              platform::Secret token, Clock::time_point renew_at);
  TokenKeeper(const TokenKeeper&) = delete;
  TokenKeeper& operator=(const TokenKeeper&) = delete;

  // The token to send. One that is due for renewal is renewed first; when
  // that fails, the current one is sent all the same (it has not expired).
  platform::Secret Token();
  // The token as it stands, never renewed here.
  platform::Secret Current();
  // The client secret the tokens are asked with: what a refusal's words must
  // not show.
  const platform::Secret& ClientSecret() const { return auth_.ClientSecret; }

  // After the service answered 401 to a request that sent `refused`: the
  // token that replaced it already, or the cache's when another run renewed
  // it, or a new one from the token endpoint (the cache rewritten). The cache
  // is read and written under its lock.
  platform::Result<platform::Secret> RenewAfter(const platform::Secret& refused);

 private:
  platform::Status renewLocked(const platform::Secret& refused);

  const config::AuthSection auth_;
  const platform::Secret key_;
  const HttpSettings http_;
  std::mutex mu_;
  platform::Secret token_;
  Clock::time_point renew_at_;
};

}  // namespace cmd::rest
