// Double-quoted literals of arbitrary bytes, as log lines and traces show
// values: the same text always reads the same way wherever it appears. The
// escape rules behind them are shared with the other quoting styles (the
// command line's messages, the template language).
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

// What a quoting style does with a valid code point past ASCII.
enum class NonAscii {
  kKeep,           // kept, printable or not
  kKeepPrintable,  // kept when it prints, else escaped
  kEscape,         // always escaped (\u00e9)
};

// Which control characters have a named escape.
enum class NamedEscapes {
  kLineBreaks,  // \n \r \t
  kAll,         // \a \b \f \n \r \t \v
};

// The rules of one quoting style. Whatever the style, an invalid UTF-8 byte
// and an ASCII control without a named escape are written \xNN, and printable
// ASCII stands for itself.
struct EscapeRules {
  // The delimiter, written with a backslash before it, as '\' is; '\0' for
  // text between no delimiters, where neither is escaped.
  char quote = '\0';
  NamedEscapes named = NamedEscapes::kLineBreaks;
  NonAscii non_ascii = NonAscii::kKeepPrintable;
};

// Appends text escaped by `rules`, without delimiters.
void AppendEscaped(std::string& out, std::string_view text, const EscapeRules& rules);
// Appends one valid code point escaped by `rules`.
void AppendEscapedRune(std::string& out, int32_t r, const EscapeRules& rules);

// Appends \xNN for one byte (an invalid UTF-8 byte or an ASCII control).
void AppendByteEscape(std::string& out, unsigned char c);
// Appends the escape of a valid code point that does not print and has no
// named escape: \xNN below U+0080, \uNNNN in the basic plane, else \UNNNNNNNN.
void AppendRuneEscape(std::string& out, int32_t r);

// Whether a literal can show text between back quotes as it is: valid UTF-8
// with no back quote and no control byte but tab. A back-quoted literal that
// must read back as a raw string of the template language also refuses a
// byte order mark, which that grammar does not allow in its source; a word
// shown to people may hold one.
enum class ByteOrderMark { kAllowed, kRefused };
bool CanBackquote(std::string_view text, ByteOrderMark bom);

// A word as a POSIX shell (and bash and zsh) reads it back: as it is when it
// holds only letters, digits and ._/:@%+=,-; else between single quotes; or
// as $'...' with the escapes of EscapeControls when it holds what does not
// print. "" is ''.
std::string ShellWord(std::string_view text);

}  // namespace platform
