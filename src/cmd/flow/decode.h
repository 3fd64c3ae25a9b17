// JSON parsing for the flow module: the service's answers about flows.
#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "platform/json/reader.h"

namespace cmd::flow {

// Parses a whole JSON text, at most 512 levels deep: writing a value back (a
// flow name that is not a text) recurses once per level. A text that ends too
// early (an empty one included) fails with "unexpected end of JSON input";
// other syntax errors with the parser's message.
platform::Result<platform::json::Document> parseJSON(std::string_view text);

}  // namespace cmd::flow
