// JSON parsing for the flow module: the one place where nlohmann-json's
// exceptions become errors.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/base/result.h"

namespace cmd::flow {

// Members keep the order of the text, so that later duplicates win as they
// are read.
using Json = nlohmann::ordered_json;

// Parses a whole JSON text. A text that ends too early (an empty one
// included) fails with "unexpected end of JSON input"; other syntax errors
// with the parser's message.
platform::Result<Json> parseJSON(std::string_view text);

// The JSON type name of a value, for decoding errors ("string", "number", ...).
const char* jsonTypeName(const Json& value);

}  // namespace cmd::flow
