// The parser of the template language: turns the lexer's items into the
// trees of one set (the main template and those it defines with define and
// block).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/template/node.h"

namespace platform::tmpl::internal {

// Control structures and parentheses nest at most this deep.
constexpr int kMaxParseDepth = 200;

// Parses text; the main tree is called name. Fails with
// "template: NAME:LINE: message".
Result<std::unique_ptr<Set>> ParseSet(const std::string& name, std::string_view text);

}  // namespace platform::tmpl::internal
