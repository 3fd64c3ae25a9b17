// Environment references inside configuration values.
//
//   $name, ${name}   name of ASCII letters, digits and "_" (inside braces,
//                    anything up to the closing brace); replaced by its value
//   $c, ${c}         c one of ! # $ * - ? @ or a single digit: a one-character
//                    name ("$$" is the variable named "$")
//   ${} and "${" without a closing brace are removed
//   "$" before any other character, and a final "$", stay as they are
// There is no escape for a literal "$" followed by a name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::expand {

// Gives a variable's value; nullopt (unset) reads as empty.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// `text` with every reference replaced through `lookup`.
std::string Expand(std::string_view text, const Lookup& lookup);

// Expand against the process environment.
std::string ExpandEnv(std::string_view text);

}  // namespace platform::expand
