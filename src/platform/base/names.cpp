#include "platform/base/names.h"

#include <ostream>

#include "platform/base/quote.h"

namespace platform {
namespace {

// The stream word that holds the terminal mark.
int TerminalIndex() {
  static const int index = std::ios_base::xalloc();
  return index;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  // A backslash is ASCII, never part of a multi-byte sequence: the pieces
  // between backslashes escape as they would whole.
  for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\')) {
    AppendEscaped(out, text.substr(0, at), {});
    out += "\\\\";
    text.remove_prefix(at + 1);
  }
  AppendEscaped(out, text, {});
  return out;
}

void MarkTerminal(std::ostream& out, bool terminal) {
  out.iword(TerminalIndex()) = terminal ? 1 : 0;
}

bool IsMarkedTerminal(std::ostream& out) { return out.iword(TerminalIndex()) != 0; }

std::string NameFor(std::ostream& out, std::string_view name) {
  return IsMarkedTerminal(out) ? EscapeForTerminal(name) : std::string(name);
}

}  // namespace platform
