// Floating-point numbers as text, for the printf verbs %e %E %f %F %g %G %b
// %x %X.
#pragma once

#include <string>

namespace platform::tmpl::internal {

// A float in format 'e', 'E', 'f', 'g', 'G', 'b', 'x' or 'X'; prec < 0 asks
// for the fewest digits that read back as the same value.
std::string FormatFloat(double v, char fmt, int prec);

}  // namespace platform::tmpl::internal
