// Constants in template source: quoted strings and numbers, read with the
// escape and number syntax the template language shares with its host
// language (\x, \u, \U and octal escapes; 0x, 0o, 0b prefixes; digits
// separated by '_'; hex floats).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/template/lex.h"
#include "platform/template/node.h"

namespace platform::tmpl::internal {

// The text of a "double-quoted" or `raw` literal; nullopt on bad syntax.
std::optional<std::string> Unquote(std::string_view quoted);

// Fills the readings of n from its text, an item of type kNumber, kComplex
// or kCharConstant. Fails with the parse error text, such as
// "illegal number syntax: \"1x\"".
Status ReadNumber(NumberNode& n, ItemType type);

}  // namespace platform::tmpl::internal
