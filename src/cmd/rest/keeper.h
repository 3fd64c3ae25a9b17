// The token a session's requests send: its one holder, shared by the copies
// of one session, so that one renewal serves every later request of the
// run, and safe to use from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "cmd/config/config.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

// The last token a run obtained by renewing a refused one, and when: shared
// by the sessions of one run (a watch makes one per poll), so that a token a
// later session finds in the cache is known as the run's renewal.
class TokenHistory {
 public:
  void Obtained(const platform::Secret& token);
  // When the run obtained `token` so; none when it did not.
  std::optional<std::chrono::steady_clock::time_point> When(const platform::Secret& token);

 private:
  std::mutex mu_;
  platform::Secret token_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

class TokenKeeper {
 public:
  // Renewals ask for a token with `auth`'s client, sealing the cache with
  // `key`, their requests going out under `http`; renewals after a 401
  // go into `history` (null: one of the keeper's own).
  TokenKeeper(config::AuthSection auth, platform::Secret key, HttpSettings http,
              platform::Secret token, Clock::time_point renew_at,
              std::shared_ptr<TokenHistory> history = nullptr);
  TokenKeeper(const TokenKeeper&) = delete;
  TokenKeeper& operator=(const TokenKeeper&) = delete;

  // The token to send. One that is due for renewal is renewed first; when
  // that fails, the current one is sent all the same (it has not expired).
  platform::Secret Token();
  // The token as it stands, never renewed here.
  platform::Secret Current();
  // The client secret the tokens are asked with: what the error message of an
  // error response must not show.
  const platform::Secret& ClientSecret() const { return auth_.ClientSecret; }

  // After the service answered 401 to a request that sent `refused`: the
  // token that replaced it already, or the cache's when another run renewed
  // it, or a new one from the token endpoint (the cache rewritten). The cache
  // is read and written under its lock. None when `refused` is itself the
  // run's renewal after a 401 (TokenHistory), made less than kRenewalGap
  // ago: a service that refuses the renewed token refuses the next one too,
  // and the 401 is the answer.
  platform::Result<std::optional<platform::Secret>> RenewAfter(const platform::Secret& refused);

  // The least time between two renewals after a 401 in one run (a watch
  // or a wait asks again at every interval).
  static constexpr std::chrono::seconds kRenewalGap{60};

 private:
  platform::Status renewLocked(const platform::Secret& refused);

  const config::AuthSection auth_;
  const platform::Secret key_;
  const HttpSettings http_;
  std::mutex mu_;
  platform::Secret token_;
  Clock::time_point renew_at_;
  const std::shared_ptr<TokenHistory> history_;
};

}  // namespace cmd::rest
