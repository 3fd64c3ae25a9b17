// The steps behind New and Renew: only the token cache's own sources, their
// tests and the fuzz targets use them.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "cmd/config/config.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

enum class Refresh {
  IfExpired,  // a cached token unless it is due for renewal
  Always,     // a new token whatever the cache holds
  Refused,    // after the service refused a token: the cache's, if it holds
              // another one, else a new one
};

// A session without its keeper and when its token is due for renewal. A
// cached session is used only when its client ID, provider URL and base URL
// are the configured ones, and only until a tenth of its token's lifetime (at most
// 60 s) before the token expires. `refused` is the refused token (Refused).
struct ObtainedSession {
  NimbSession session;
  Clock::time_point renew_at;
};
// Its traces name `caller`'s function.
platform::Result<ObtainedSession> obtainSession(
    const config::AuthSection& auth, const platform::Secret& key, const HttpSettings& http,
    Refresh refresh, const platform::Secret& refused = {},
    const std::source_location& caller = std::source_location::current());

// When a token that expires at `expire` and was issued at `issued` is due
// for renewal: a tenth of its lifetime before it expires, at most 60 s.
Clock::time_point renewAt(Clock::time_point expire, Clock::time_point issued);

// TempDir() + "/vedorez_" + the first 10 bytes of the last "-"-separated
// segment of the client ID, then "_" + the context unless it is the default
// one ("" or "default"); fails when that segment is shorter.
platform::Result<std::string> tokenFilePath(const std::string& client_id,
                                            const std::string& context = {});

// Truncates (or creates, 0600, never through a symbolic link) the cache file,
// fetches a token into a copy of `session`, and seals the copy into a new
// file renamed over the cache. Failures to create or write the file are not
// reported; a failed fetch leaves the file empty. Something at the path that
// is not this user's cache fails before any request (cache_file.h). Returns
// the copy and when this run is to renew its token (getToken).
platform::Result<ObtainedSession> createTokenFile(NimbSession session, const std::string& path,
                                                  const config::AuthSection& auth,
                                                  const platform::Secret& key);

// Posts the client credentials to the provider URL with its path replaced by
// "/token" (under `session`'s HTTP settings) and stores the token and its expiry in `session`.
// Returns when the run that fetched it is to renew it: a tenth of its lifetime (at most 60 s)
// before it expires; never, for a token without a lifetime ("expires_in"
// absent, 0 or negative), whose expiry is its time of receipt, so that it
// serves this run (until the service refuses it) and no later one. A status
// other than 200, or an answer without an access token, fails with
// "token request failed: <status>[: <message>]" (the provider's message masked
// and escaped as the service's are, error_message.h).
platform::Result<Clock::time_point> getToken(NimbSession& session, const config::AuthSection& auth);

// The session's cache text: one compact JSON object with "provider-url",
// "base-url", "client-id", "token" and "expire-time", in that order.
platform::Secret encodeSession(const NimbSession& session);

// The provider URL with its path replaced by "/token" (scheme, user
// information, host, port and query kept). Fails when the URL is neither
// absolute (scheme and host) nor an absolute path.
platform::Result<std::string> tokenURL(const std::string& provider_url);

// The token request's form body: client_id, client_secret, grant_type in
// that order, values form-encoded (blank as "+"); an empty secret is an
// empty client_secret field.
platform::Secret tokenRequestBody(const std::string& client_id,
                                  const platform::Secret& client_secret);

// The token response for traces: the values of "access_token",
// "refresh_token" and "id_token" replaced by the mask, whether the answer is
// JSON or form-encoded ("access_token=...&scope=..."), the rest as it came
// (even when the text is neither).
std::string maskTokenResponse(std::string_view body);

}  // namespace cmd::rest
