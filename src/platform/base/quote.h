// Double-quoted literals of arbitrary bytes, as log lines and traces show
// values: the same text always reads the same way wherever it appears.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A double-quoted literal: a backslash before '"' and '\', line feed, tab and
// carriage return as \n \t \r, other control bytes and invalid UTF-8 bytes as
// \xNN, non-printable code points as \uNNNN (\UNNNNNNNN past the basic plane);
// printable UTF-8 kept.
std::string Quote(std::string_view text);

// The same escapes without the quotes, for names printed as plain output:
// whatever does not print (control bytes, invalid UTF-8, non-printable code
// points) is escaped, so text from elsewhere cannot drive the terminal or
// break a line; everything printable, '"' and '\' included, stays as it is.
std::string EscapeControls(std::string_view text);

// The escapes Quote writes, for quoting styles that differ from it elsewhere.
// Appends \xNN for one byte (an invalid UTF-8 byte or an ASCII control).
void AppendByteEscape(std::string& out, unsigned char c);
// Appends the escape of a valid code point that does not print and has no
// named escape: \xNN below U+0080, \uNNNN in the basic plane, else \UNNNNNNNN.
void AppendRuneEscape(std::string& out, int32_t r);

}  // namespace platform
