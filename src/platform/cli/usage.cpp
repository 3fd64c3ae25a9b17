// Help and usage texts. A usage is made of these sections, each present only
// under its condition, separated by one blank line:
//   Usage:              the use line (runnable commands), "<path> [command]"
//   Aliases:            name and aliases
//   Available Commands: listed subcommands sorted by name, names padded
//   Flags:              own local and persistent flags
//   Global Flags:       persistent flags inherited from ancestors
//   Use "<path> [command] --help" for more information about a command.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/cli/command.h"
#include "platform/cli/quote.h"

namespace platform::cli {
namespace {

constexpr size_t kMinNamePadding = 11;

std::string TrimRight(std::string_view text) { return std::string(ascii::TrimRight(text)); }

std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Replace(const std::string& text, char from, const std::string& to) {
  std::string out;
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// One line per flag, sorted by long name; usage texts start three columns
// after the longest flag part.
std::string FlagUsages(std::vector<Flag*> flags) {
  std::erase_if(flags, [](const Flag* flag) { return flag->hidden; });
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> parts;
  size_t width = 0;
  for (const Flag* flag : flags) {
    std::string part = flag->shorthand.empty() ? "      --" + flag->name
                                               : "  -" + flag->shorthand + ", --" + flag->name;
    if (flag->kind == FlagKind::Text) part += " string";
    width = std::max(width, part.size());
    parts.push_back(std::move(part));
  }
  const size_t column = width + 3;
  std::string out;
  for (size_t i = 0; i < flags.size(); ++i) {
    const Flag& flag = *flags[i];
    std::string usage = Replace(flag.usage, '\n', "\n" + std::string(column, ' '));
    if (flag.kind == FlagKind::Text && !flag.default_value.empty()) {
      usage += " (default " + Quote(flag.default_value) + ")";
    } else if (flag.kind == FlagKind::Switch && flag.default_value == "true") {
      usage += " (default true)";
    }
    out += PadRight(parts[i], column) + usage + "\n";
  }
  return out;
}

std::vector<Flag*> OwnFlags(const Command& cmd) {
  std::vector<Flag*> own;
  for (const auto& flag : cmd.LocalFlags()) own.push_back(flag.get());
  for (const auto& flag : cmd.PersistentFlags()) own.push_back(flag.get());
  return own;
}

std::string UseLine(const Command& cmd) {
  std::string line =
      cmd.Parent() == nullptr ? cmd.use : cmd.Parent()->CommandPath() + " " + cmd.use;
  const std::vector<Flag*> flags = cmd.VisibleFlags();
  const bool any =
      std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
  if (any && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

}  // namespace

std::string Command::Usage() const {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine(*this);
  const bool listing = HasAvailableSubCommands();
  if (listing) out += "\n  " + CommandPath() + " [command]";

  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const std::string& alias : aliases) out += ", " + alias;
  }

  if (listing) {
    size_t padding = kMinNamePadding;
    std::vector<const Command*> listed;
    for (const auto& child : Children()) {
      padding = std::max(padding, child->Name().size());
      if (child->Available() || (Parent() == nullptr && child->Name() == "help")) {
        listed.push_back(child.get());
      }
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    out += "\n\nAvailable Commands:";
    for (const Command* child : listed) {
      out += "\n  " + PadRight(child->Name(), padding) + " " + child->short_description;
    }
  }

  const std::string local = TrimRight(FlagUsages(OwnFlags(*this)));
  if (!local.empty()) out += "\n\nFlags:\n" + local;
  const std::string global = TrimRight(FlagUsages(InheritedFlags()));
  if (!global.empty()) out += "\n\nGlobal Flags:\n" + global;

  if (listing) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string Command::Help() const {
  std::string out;
  const std::string description =
      TrimRight(long_description.empty() ? short_description : long_description);
  if (!description.empty()) out = description + "\n\n";
  if (Runnable() || !Children().empty()) out += Usage();
  return out;
}

}  // namespace platform::cli
