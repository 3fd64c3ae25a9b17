// ASCII character classes and case folding. Unlike <cctype> they ignore the
// locale and take a char: bytes outside ASCII are never letters or digits and
// are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace platform::ascii {

constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

// The letter in the other case; every other byte unchanged.
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with every ASCII letter in lower (upper) case.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// Whether the texts are equal when ASCII letters are compared regardless of case.
bool EqualFold(std::string_view a, std::string_view b);

// White space as std::isspace has it in the C locale: blank, tab, line feed,
// vertical tab, form feed, carriage return.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";

// `text` without the leading and trailing bytes that are in `chars`.
std::string_view Trim(std::string_view text, std::string_view chars = kSpace);
// `text` without the trailing bytes that are in `chars`.
std::string_view TrimRight(std::string_view text, std::string_view chars = kSpace);

}  // namespace platform::ascii
