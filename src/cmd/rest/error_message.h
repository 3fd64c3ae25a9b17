// The error message of an error response: the explanation it carries, shown
// after the status error ("POST returns non 200 status: 409 Conflict:
// project sales already exists").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"

namespace cmd::rest {

inline constexpr size_t kMaxMessageCharacters = 200;

// The explanation in an error response, or "" when there is none: the text of
// "error", "message" or "error_description" of a JSON object (declared
// application/json), or a body of one line (declared text/plain). Other or
// missing content types (HTML error pages) and bodies cut at the read limit
// give "". The text is then masked and escaped as by maskedMessage.
std::string serviceMessage(const platform::http::Response& response,
                           const std::vector<std::string_view>& secrets);

// `text` with secret-looking values as the mask (the texts in `secrets`,
// what follows "Bearer" or "Basic", the value of a token=, secret=,
// password= ... pair, a JSON web token), control characters escaped, and at
// most `max_characters` characters (a longer text is cut, ending "...").
std::string maskedMessage(std::string_view text, const std::vector<std::string_view>& secrets,
                          size_t max_characters = kMaxMessageCharacters);

}  // namespace cmd::rest
