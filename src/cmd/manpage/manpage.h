// The manual page vedorez(1), made from the command tree when the program
// is built: the section of every listed command holds the very text that
// its --help prints, so the page cannot disagree with the program.
#pragma once

#include <string>
#include <string_view>

#include "platform/cli/command.h"

namespace cmd::manpage {

// The page in roff (man macros) for the tree under `root` (help runs over
// it, which attaches the help command and flags as any run does).
std::string ManPage(platform::cli::Command& root, std::string_view version, std::string_view date);

// `text` as roff lines to be shown as they are (inside .nf/.fi): backslash,
// hyphen, quotes, tilde and caret escaped, a leading "." or "'" guarded, tabs
// expanded to the next multiple of 8 columns.
std::string RoffVerbatim(std::string_view text);

}  // namespace cmd::manpage
