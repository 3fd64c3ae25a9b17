// Names from elsewhere (projects, flows, files) as a command prints them in
// its results. Standard output gets them exactly as received, so that a
// script can feed a line back to another command; only a terminal gets them
// escaped, so that a name cannot drive the terminal, and escaped without
// ambiguity (a backslash doubled, as ls does), so that "tab<TAB>x" and the
// literal "tab\tx" read apart. Diagnostics keep EscapeControls (quote.h).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace platform {

// Control characters, invalid UTF-8 and non-printable code points escaped as
// EscapeControls does, and every backslash doubled.
std::string EscapeForTerminal(std::string_view text);

// Marks `out` as writing to a terminal (or not); a stream never marked is not.
void MarkTerminal(std::ostream& out, bool terminal);
bool IsMarkedTerminal(std::ostream& out);

// `name` as `out` shows it: escaped for a terminal when `out` is marked as
// one, else as it is.
std::string NameFor(std::ostream& out, std::string_view name);

}  // namespace platform
