// Literal renderings used in the command line's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::cli {

// A double-quoted literal: \" and \\, \a \b \f \n \r \t \v, other control
// bytes and bytes that are not valid UTF-8 as \xNN; other text unchanged.
std::string Quote(std::string_view text);

// One byte as a single-quoted character literal ('t', '\n', '\''); a byte
// above 0x7f is shown as the character with that code point.
std::string QuoteChar(unsigned char c);

// A list of words in square brackets separated by blanks, each word in back
// quotes, or double-quoted when back quotes cannot hold it.
std::string BackquoteList(const std::vector<std::string>& words);

}  // namespace platform::cli
