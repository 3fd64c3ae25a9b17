// Lexical path operations on "/"-separated paths; nothing touches the disk.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform::fs {

// Shortest equivalent path: no "." elements, ".." resolved where it can be,
// no doubled or trailing separators. "" gives ".".
std::string Clean(std::string_view path);
// The elements joined with "/" and cleaned; empty elements are skipped.
std::string Join(std::string_view a, std::string_view b);
// The last element, trailing separators ignored: "a/b/" gives "b", "" gives
// ".", "/" gives "/".
std::string Base(std::string_view path);
// All but the last element, cleaned.
std::string Dir(std::string_view path);
// The extension: the last element from its last "." on, or "".
std::string Ext(std::string_view path);
bool IsAbs(std::string_view path);
// `target` relative to `base`, lexically; fails when it cannot be made
// relative (one absolute and the other not).
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace platform::fs
