// UTF-8 decoding and the few character classes the template engine needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::tmpl::internal {

constexpr int32_t kRuneError = 0xFFFD;
constexpr int32_t kMaxRune = 0x10FFFF;

struct Rune {
  int32_t r;
  size_t width;
};

// The rune at the start of s (s not empty); an invalid or short sequence
// decodes as kRuneError of width 1.
Rune DecodeRune(std::string_view s);
// The rune that ends s (s not empty), with the same rules.
Rune DecodeLastRune(std::string_view s);
// Appends r in UTF-8; a value that is not a valid rune appends kRuneError.
void AppendRune(std::string& out, int32_t r);
size_t RuneCount(std::string_view s);
bool ValidRune(int32_t r);
bool ValidUtf8(std::string_view s);

// Printable: letters, marks, digits, punctuation, symbols and the ASCII
// space. Outside ASCII this is an approximation by code point ranges.
bool IsPrint(int32_t r);
// A letter, a decimal digit or '_': the characters of identifiers and field
// names. Outside ASCII an approximation by code point ranges.
bool IsAlphaNumeric(int32_t r);

}  // namespace platform::tmpl::internal
