// UTF-8 decoding and encoding, and which code points print: shared by the
// quoting of log lines and traces and by the template engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::utf8 {

constexpr int32_t kRuneError = 0xFFFD;
constexpr int32_t kMaxRune = 0x10FFFF;

// A code point and the number of bytes it took.
struct Rune {
  int32_t r;
  size_t width;
};

// The code point at the start of s (s not empty). An invalid, overlong,
// surrogate or short sequence decodes as kRuneError of width 1, which tells it
// apart from an encoded U+FFFD (width 3).
Rune DecodeRune(std::string_view s);
// The code point that ends s (s not empty), with the same rules.
Rune DecodeLastRune(std::string_view s);
// Appends r in UTF-8; a value that is not a valid code point appends kRuneError.
void AppendRune(std::string& out, int32_t r);
// The number of code points in s, each invalid byte counting as one.
size_t RuneCount(std::string_view s);
// Whether r is a Unicode scalar value: in range and not a surrogate.
bool ValidRune(int32_t r);
// Whether s is entirely well-formed UTF-8.
bool Valid(std::string_view s);

// Printable: a graphic character (letter, mark, number, punctuation, symbol)
// or the ASCII space; controls, other spaces, format characters, private use,
// tags and non-characters are not. Outside ASCII an approximation by code
// point ranges.
bool IsPrint(int32_t r);

}  // namespace platform::utf8
