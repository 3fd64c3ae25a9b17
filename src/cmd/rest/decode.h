// Typed decoding of the JSON texts the service-access module reads: the
// token provider's answer, the cache file's session text and the current
// user. Errors carry the decoder's text: "unexpected end of JSON input" for
// an empty text, "invalid JSON: ..." for bad syntax, and
// `json: cannot unmarshal <kind> into ...` for a member of the wrong type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

// The provider's answer; absent or null members stay empty or zero.
// "expires_in" must be an integer. "error" and "error_description" are
// kept when they are texts (an OAuth 2.0 error object), ignored otherwise.
struct TokenResponse {
  std::string token_type;
  platform::Secret access_token;
  int64_t expires_in = 0;
  platform::Secret refresh_token;
  std::string error;
  std::string error_description;
};
platform::Result<TokenResponse> decodeTokenResponse(std::string_view body);

// Members present in the cache's JSON text replace those of `session`;
// "expire-time" must be an RFC 3339 text. On error `session` may be partly
// changed.
platform::Status decodeSession(std::string_view text, NimbSession& session);

// "id" must be a text, "roles" a list of texts; absent or null stay empty.
struct CurrentUser {
  std::string id;
  std::vector<std::string> roles;
};
platform::Result<CurrentUser> decodeCurrentUser(std::string_view body);

}  // namespace cmd::rest
