/*
 * Hands out the token for requests and swaps it for a new one, either when its renewal time has
 * come or after the service refused it. Both ways meet in renewLocked, which fetches a session and
 * stores its token and renewal time together. The keeper's mutex stays held during the fetch, so
 * threads that arrive meanwhile wait and then find the new token in place. Only renewals after a
 * refusal go into the history, not the timed ones.
 */
#include "cmd/rest/keeper.h"

#include <utility>

#include "cmd/rest/session_internal.h"
#include "platform/log/log.h"

namespace cmd::rest {

void TokenHistory::Obtained(const platform::Secret& token) {
  std::lock_guard<std::mutex> lock(mu_);
  token_ = token;
  at_ = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> TokenHistory::When(
    const platform::Secret& token) {
  std::lock_guard<std::mutex> lock(mu_);
  // Before the first Obtained, token_ is just a default value, so at_ is tested first and an empty
  // token cannot match it.
  if (!at_ || !(token == token_)) return std::nullopt;
  return at_;
}

TokenKeeper::TokenKeeper(config::AuthSection auth, platform::Secret key, HttpSettings http,
                         platform::Secret token, Clock::time_point renew_at,
                         std::shared_ptr<TokenHistory> history)
    : auth_(std::move(auth)),
      key_(std::move(key)),
      http_(std::move(http)),
      token_(std::move(token)),
      renew_at_(renew_at),
      history_(history ? std::move(history) : std::make_shared<TokenHistory>()) {}

platform::Secret TokenKeeper::Token() {
  std::lock_guard<std::mutex> lock(mu_);
  if (Clock::now() >= renew_at_) {
    platform::log::Debug("token is due for renewal: renewing it");
    if (platform::Status renewed = renewLocked(token_); !renewed) {
      platform::log::Debug("token renewal failed, sending the current token: " +
                           renewed.error().message());
      // Not again for every request while the token endpoint fails.
      renew_at_ = Clock::now() + std::chrono::seconds(10);
    }
  }
  return token_;
}

platform::Secret TokenKeeper::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  return token_;
}

platform::Result<std::optional<platform::Secret>> TokenKeeper::RenewAfter(
    const platform::Secret& refused) {
  std::lock_guard<std::mutex> lock(mu_);
  // Another request of this run renewed it already.
  if (!(token_ == refused)) return std::optional<platform::Secret>(token_);
  const auto obtained_at = history_->When(refused);
  // A renewal 20 seconds old stops here; at exactly 60 seconds the gap is over and the token is
  // renewed again.
  if (obtained_at && std::chrono::steady_clock::now() - *obtained_at < kRenewalGap) {
    platform::log::Debug("token refused by the service, though this run renewed it: not renewed");
    return std::optional<platform::Secret>();
  }
  platform::log::Debug("token refused by the service: renewing it");
  // A failure returns before the history is written, so the next refusal tries again at once.
  if (platform::Status renewed = renewLocked(refused); !renewed) return renewed.error();
  // Even one another run put in the cache: its 401 is the answer.
  history_->Obtained(token_);
  return std::optional<platform::Secret>(token_);
}

// The caller holds mu_, which is not recursive and so must not be locked again here.
platform::Status TokenKeeper::renewLocked(const platform::Secret& refused) {
  auto obtained = obtainSession(auth_, key_, http_, Refresh::Refused, refused);
  // Nothing is assigned before this check, so a failure leaves the current token and its renewal
  // time as they were.
  if (!obtained) return obtained.error();
  token_ = obtained->session.Token;
  renew_at_ = obtained->renew_at;
  return platform::Ok();
}

}  // namespace cmd::rest
