#include "cmd/rest/keeper.h"

#include <utility>

#include "cmd/rest/session_internal.h"
#include "platform/log/log.h"

namespace cmd::rest {

TokenKeeper::TokenKeeper(config::AuthSection auth, platform::Secret key, HttpSettings http,
                         platform::Secret token, Clock::time_point renew_at,
                         TokenOrigin origin)
    : auth_(std::move(auth)),
      key_(std::move(key)),
      http_(std::move(http)),
      token_(std::move(token)),
      renew_at_(renew_at) {
  if (origin == TokenOrigin::Fetched) obtained_at_ = std::chrono::steady_clock::now();
}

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
  if (obtained_at_ && std::chrono::steady_clock::now() - *obtained_at_ < kRenewalGap) {
    platform::log::Debug("token refused by the service, though this run obtained it: not renewed");
    return std::optional<platform::Secret>();
  }
  platform::log::Debug("token refused by the service: renewing it");
  if (platform::Status renewed = renewLocked(refused); !renewed) return renewed.error();
  return std::optional<platform::Secret>(token_);
}

platform::Status TokenKeeper::renewLocked(const platform::Secret& refused) {
  auto obtained = obtainSession(auth_, key_, http_, Refresh::Refused, refused);
  if (!obtained) return obtained.error();
  token_ = obtained->session.Token;
  renew_at_ = obtained->renew_at;
  obtained_at_ = std::chrono::steady_clock::now();
  return platform::Ok();
}

}  // namespace cmd::rest
