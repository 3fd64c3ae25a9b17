// Text forms of template values, following the well-known verb rules of
// printf: %v %s %q %d %x %X %o %O %b %c %U %e %E %f %F %g %G %t %T, the flags
// "+-# 0", width and precision (also from arguments with '*'), argument
// indexes "[n]", and the inline error forms "%!d(string=x)", "%!d(MISSING)",
// "%!(EXTRA int=1)", "%!(NOVERB)", "%!(BADWIDTH)", "%!(BADPREC)" and
// "%!d(BADINDEX)".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/template/template.h"

namespace platform::tmpl::internal {

// print: the values in their default forms, with a blank between two values
// when neither is a text.
std::string Sprint(std::span<const Value> args);
// println: blanks between all values and a final newline.
std::string Sprintln(std::span<const Value> args);
std::string Sprintf(std::string_view format, std::span<const Value> args);

}  // namespace platform::tmpl::internal
