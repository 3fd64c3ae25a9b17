// The service's own words: the explanation a refused answer carries, shown
// after the status error ("POST returns non 200 status: 409 Conflict:
// project sales already exists").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"

namespace cmd::rest {

// The explanation in a refused answer, or "" when there is none: the text of
// "error", "message" or "error_description" of a JSON object (declared
// application/json), or a body of one line (declared text/plain). Other or
// missing content types (HTML error pages) and bodies cut at the read limit
// give "". Secret-looking values (the texts in `secrets`, what follows
// "Bearer" or "Basic", the value of a token=, secret=, password= ... pair, a
// JSON web token) become the mask; control characters are escaped; the
// result has at most 200 characters.
std::string serviceWords(const platform::http::Response& response,
                         const std::vector<std::string_view>& secrets);

}  // namespace cmd::rest
