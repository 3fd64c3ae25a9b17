// The session: the service's base URL and a valid bearer token, kept between
// runs in one sealed cache file per client in the system temporary directory.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

using Clock = std::chrono::system_clock;

struct NimbSession {
  std::string ProviderURL;
  std::string BaseURL;
  std::string ClientID;
  platform::Secret Token;
  Clock::time_point ExpireTime{};
};

// An optional setting for New; the program defines none.
using OptionSession = std::function<platform::Status(NimbSession&)>;

// Returns a session with a token that has not expired: from the cache file
// when it holds one, otherwise fetched from the token endpoint (and cached).
platform::Result<NimbSession> New(const std::vector<OptionSession>& options = {});

// Fetches a new token for the configured client whatever the cache holds,
// and rewrites the cache (what `auth renew` does).
platform::Result<NimbSession> Renew();

}  // namespace cmd::rest
