// The template language's quoting for its printf verbs and error messages. It
// escapes like platform::Quote except for its named control escapes (\a \b \f
// \v), and adds single-quoted runes, ASCII-only quoting and back-quoting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::tmpl::internal {

// A double-quoted literal with escapes for quotes, backslashes, control and
// non-printable characters and invalid UTF-8.
std::string Quote(std::string_view s);
// The same with another quote character; ascii_only escapes all non-ASCII.
std::string QuoteWith(std::string_view s, char quote, bool ascii_only);
// A single-quoted rune literal.
std::string QuoteRune(int32_t r, bool ascii_only);
// Whether s can stand between backquotes unchanged.
bool CanBackquote(std::string_view s);
// "U+0041 'A'" (the quoted form only for printable runes).
std::string FormatRuneU(int32_t r);

}  // namespace platform::tmpl::internal
