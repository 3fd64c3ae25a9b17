// Text forms of template values, following the well-known verb rules of
// printf: %v %s %q %d %x %X %o %O %b %c %U %e %E %f %F %g %G %t %T, the flags
// "+-# 0", width and precision (also from arguments with '*'), argument
// indexes "[n]", and the inline error forms "%!d(string=x)", "%!d(MISSING)",
// "%!(EXTRA int=1)", "%!(NOVERB)", "%!(BADWIDTH)", "%!(BADPREC)" and
// "%!d(BADINDEX)".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/template/template.h"

namespace platform::tmpl::internal {

// The name of v's type in messages and %T: "string", "int", "float64",
// "bool", "[]interface {}", "map[string]interface {}", a record's own name,
// and "<nil>" for nil.
std::string TypeName(const Value& v);

// print: the values in their default forms, with a blank between two values
// when neither is a text.
std::string Sprint(std::span<const Value> args);
// println: blanks between all values and a final newline.
std::string Sprintln(std::span<const Value> args);
std::string Sprintf(std::string_view format, std::span<const Value> args);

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
// A float in format 'e', 'E', 'f', 'g', 'G', 'b', 'x' or 'X'; prec < 0 asks
// for the fewest digits that read back as the same value.
std::string FormatFloat(double v, char fmt, int prec);

}  // namespace platform::tmpl::internal
