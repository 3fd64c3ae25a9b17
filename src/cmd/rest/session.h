// The session: the service's base URL and a valid bearer token, kept between
// runs in one sealed cache file per client and context in the system
// temporary directory: "vedorez_<id>", or "vedorez_<id>_<context>" for a
// context other than "default" (<id>: the first ten characters of the client
// ID's last "-" segment), with a ".lock" file beside it. A cached token serves
// only the service and client it was fetched for, until shortly before it
// expires; a new one is fetched under the lock and the cache replaced
// atomically. The files are used only when they are this user's own
// (cache_file.h); the cache is sealed with a key from the client secret
// (encrypt.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cmd/config/config.h"
#include "cmd/rest/http_settings.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

using Clock = std::chrono::system_clock;

class TokenKeeper;
class TokenHistory;

struct NimbSession {
  std::string ProviderURL;
  std::string BaseURL;
  std::string ClientID;
  platform::Secret Token;
  Clock::time_point ExpireTime{};
  // Set by New and Renew, shared by the session's copies: the token that
  // requests send, renewed when the service refuses it or it is about to
  // expire (Token is the one the session was made with). Empty in a session
  // made otherwise: requests send Token.
  std::shared_ptr<TokenKeeper> keeper;
  // How its requests go out (the run's, set by New and Renew).
  HttpSettings Http;
};

// Returns a session for the client of `auth` with a token that has not
// expired: from the cache file (sealed with `key`) when it holds one,
// otherwise fetched from the token endpoint (and cached). Its requests, the
// token request included, go out under `http`. The settings are taken as
// they are: checking that the configuration has them is the caller's
// (SessionFor in run.h). The sessions of one run share `history`: a token an
// earlier session of the run renewed after an error response is known as
// such.
platform::Result<NimbSession> New(const config::AuthSection& auth, const platform::Secret& key,
                                  const HttpSettings& http,
                                  std::shared_ptr<TokenHistory> history = nullptr);

// Fetches a new token for the client of `auth` whatever the cache holds, and
// rewrites the cache (what `auth renew` does).
platform::Result<NimbSession> Renew(const config::AuthSection& auth, const platform::Secret& key,
                                    const HttpSettings& http);

// What the token cache of the client of `auth` holds, opened with `key` and
// read without any request, write or lock (what `auth status` shows).
struct CacheView {
  std::string path;
  bool exists = false;  // a file is at the path
  bool opens = false;   // it opens with the cache key
  NimbSession session;  // the configured settings, replaced by what the cache holds;
                        // no keeper, default HTTP settings
  bool valid = false;   // it holds a token that has not expired
  // Why a cache that is there is not used: it is empty (the last token
  // request failed), it does not open with this client secret's key, or it
  // is for another service (`stored` then says which, without its token).
  enum class Unusable { None, Empty, OtherSecret, OtherService };
  Unusable unusable = Unusable::None;
  NimbSession stored;
};
platform::Result<CacheView> InspectCache(const config::AuthSection& auth,
                                         const platform::Secret& key);

// Removes the cache file of the client in the context and its lock file
// (what `auth logout` does), holding the lock meanwhile so that no run is
// writing. Returns whether there was a cache file to remove; a missing file
// is no error. Fails, removing neither, when either is not this user's own
// regular file (a link, a FIFO, another user's file), naming it and why.
platform::Result<bool> RemoveCache(const std::string& client_id, const std::string& context);

}  // namespace cmd::rest
