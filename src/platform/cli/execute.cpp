// One run of the command tree: attach the help command and help flags, find
// the command, parse its flags, then print help or run the handler, and
// report a failure on the error stream.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/edit_distance.h"
#include "platform/cli/command.h"
#include "platform/cli/declare.h"
#include "platform/cli/quote.h"

namespace platform::cli {
namespace {

constexpr size_t kSuggestionDistance = 2;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Whether a flag word consumes the following word as its value: a long or
// one-letter flag word without "=", naming a flag that is not a switch
// (unknown flags count as taking a value).
bool TakesNextWord(std::string_view word, FlagSet& flags) {
  if (word.find('=') != std::string_view::npos) return false;
  if (StartsWith(word, "--")) {
    const Flag* flag = flags.Lookup(word.substr(2));
    return flag == nullptr || flag->kind != FlagKind::Switch;
  }
  if (word.size() == 2 && word[0] == '-') {
    const Flag* flag = flags.LookupShorthand(word[1]);
    return flag == nullptr || flag->kind != FlagKind::Switch;
  }
  return false;
}

// The words that are neither flags nor flag values, up to "--".
Args CommandWords(const Args& words, Command& cmd) {
  cmd.MergeFlags();
  Args found;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (TakesNextWord(word, cmd.Flags())) {
      if (words.size() - i <= 2) break;  // a trailing "-f value" holds no command word
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') found.push_back(word);
  }
  return found;
}

// `words` without the first plain occurrence of `name`.
Args WithoutWord(const Args& words, Command& cmd, const std::string& name) {
  cmd.MergeFlags();
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (TakesNextWord(word, cmd.Flags())) {
      ++i;
      continue;
    }
    if (!StartsWith(word, "-") && word == name) {
      Args rest(words.begin(), words.begin() + static_cast<long>(i));
      rest.insert(rest.end(), words.begin() + static_cast<long>(i) + 1, words.end());
      return rest;
    }
  }
  return words;
}

std::string Suggestions(const Command& cmd, std::string_view typed) {
  const std::string lower = ascii::ToLower(typed);
  std::string block;
  for (const auto& child : cmd.Children()) {
    if (!child->Available()) continue;
    const std::string name = ascii::ToLower(child->Name());
    if (platform::EditDistance(lower, name) <= kSuggestionDistance || StartsWith(name, lower)) {
      block += "\t" + child->Name() + "\n";
    }
  }
  return block.empty() ? block : "\n\nDid you mean this?\n" + block;
}

struct Found {
  Command* cmd;
  Args words;  // the words left for the command's flag parsing
};

// Walks down from `root` by the first command word at each level.
Found Find(Command& root, const Args& words) {
  Found found{&root, words};
  for (size_t depth = 0; depth < words.size(); ++depth) {
    const Args names = CommandWords(found.words, *found.cmd);
    if (names.empty()) break;
    Command* child = found.cmd->FindChild(names[0]);
    if (child == nullptr) break;
    found.words = WithoutWord(found.words, *found.cmd, names[0]);
    found.cmd = child;
  }
  return found;
}

// Where a word that names no command is an error.
enum class Unknown {
  kAtAnyGroup,  // a command line: a typo must not pass as a group's help
  kAtRoot,      // the help command's topic: a group shows its help whatever follows
};

// The unknown-command error of a word left after a group.
Status CheckUnknown(const Found& found, Unknown where) {
  Command& cmd = *found.cmd;
  if (cmd.Runnable() || cmd.Children().empty()) return Ok();
  if (where == Unknown::kAtRoot && cmd.Parent() != nullptr) return Ok();
  const Args names = CommandWords(found.words, cmd);
  if (names.empty()) return Ok();
  return Error("unknown command " + Quote(names[0]) + " for " + Quote(cmd.CommandPath()) +
               Suggestions(cmd, names[0]));
}

// Reads the declarations rather than merging each command's flag set: only
// the command that runs needs its set (Run merges it), and start-up pays for
// every command of the tree here.
void AddHelpFlags(Command& cmd) {
  bool named = false;
  bool lettered = false;
  for (const Flag* flag : cmd.VisibleFlags()) {
    named = named || flag->name == "help";
    lettered = lettered || flag->shorthand == "h";
  }
  if (!named) {
    Flag help = SwitchFlag("help", "", "help for " + cmd.Name());
    if (!lettered) help.shorthand = "h";
    cmd.AddLocalFlag(std::move(help));
  }
  for (const auto& child : cmd.Children()) AddHelpFlags(*child);
}

Status HelpHandler(Command& cmd, const Args& words) {
  Command& root = cmd.Root();
  const Found found = Find(root, words);
  if (!CheckUnknown(found, Unknown::kAtRoot).ok()) {
    cmd.Err() << "Unknown help topic " << BackquoteList(words) << "\n" << root.Usage();
    return Ok();
  }
  cmd.Out() << found.cmd->Help();
  return Ok();
}

void AddHelpCommand(Command& root) {
  if (root.Children().empty() || root.FindChild("help") != nullptr) return;
  auto help = MakeCommand("help [command]", "Help about any command",
                          "Help provides help for any command in the application.\nSimply type " +
                              root.Name() + " help [path to command] for full details.",
                          HelpHandler);
  // Help is always available, whatever the hooks of the root would refuse.
  help->before_handler = [](Command&) { return Ok(); };
  root.AddCommand(std::move(help));
}

const Hook* NearestHook(const Command& cmd) {
  for (const Command* up = &cmd; up != nullptr; up = up->Parent()) {
    if (up->before_handler) return &up->before_handler;
  }
  return nullptr;
}

Status CheckRequired(Command& cmd) {
  std::vector<std::string> missing;
  for (const Flag* flag : cmd.Flags().All()) {
    if (flag->required && !flag->changed) missing.push_back(flag->name);
  }
  if (missing.empty()) return Ok();
  std::sort(missing.begin(), missing.end());
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : "\", \"") + name;
  return Error("required flag(s) \"" + names + "\" not set");
}

// Runs the found command. Sets `help` when help was printed instead.
Status Run(Command& cmd, const Args& words, bool& help) {
  cmd.MergeFlags();
  Status parsed = cmd.Flags().Parse(words);
  if (!parsed.ok()) return parsed;
  if (cmd.Flags().GetBool("help") || !cmd.Runnable()) {
    help = true;
    return Ok();
  }
  if (const Hook* hook = NearestHook(cmd)) {
    Status before = (*hook)(cmd);
    if (!before.ok()) return before;
  }
  Status required = CheckRequired(cmd);
  if (!required.ok()) return required;
  return cmd.handler(cmd, cmd.Flags().Positional());
}

}  // namespace

Status Execute(Command& root, const Args& args, std::ostream& out, std::ostream& err) {
  root.SetStreams(&out, &err);
  AddHelpCommand(root);
  AddHelpFlags(root);

  const Found found = Find(root, args);
  Command& cmd = *found.cmd;
  Status unknown = CheckUnknown(found, Unknown::kAtAnyGroup);
  if (!unknown.ok()) {
    err << "Error: " << unknown.error().message() << "\n"
        << "Run '" << cmd.CommandPath() << " --help' for usage.\n";
    return unknown;
  }

  bool help = false;
  Status status = Run(cmd, found.words, help);
  if (help) {
    out << cmd.Help();
    return Ok();
  }
  if (!status.ok() && !status.error().silent()) {
    err << "Error: " << status.error().message() << "\n";
    // An error with a status of its own is an outcome (a run that failed, a
    // time-out, an interruption), not a misused command line: no usage.
    if (status.error().exit_status() == 1) err << cmd.Usage() << "\n";
  }
  return status;
}

}  // namespace platform::cli
