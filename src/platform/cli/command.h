// The command tree: command records, their flags, dispatch, help and usage,
// the "Error:" report. Commands are declared as data; help and suggestions
// come from that same data.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform::cli {

class Command;
using Args = std::vector<std::string>;
using Handler = std::function<Status(Command& cmd, const Args& args)>;
// Runs before a command's handler; an error stops the command as if the
// handler had returned it.
using Hook = std::function<Status(Command& cmd)>;

// Text flags take a value; switches are booleans that need none.
enum class FlagKind { Text, Switch };

struct Flag {
  std::string name{};       // long name, without hyphens
  std::string shorthand{};  // one letter or empty
  FlagKind kind = FlagKind::Text;
  std::string usage{};
  std::string default_value{};  // text default; "false" (or empty) for switches
  bool required = false;
  // Set by parsing.
  std::string value{};
  bool changed = false;
  // Optional places that mirror the value and `changed` (a field of a
  // command's options); set to the default (and false) when the flag is
  // declared, and on every parsed value.
  bool* bool_target = nullptr;
  std::string* text_target = nullptr;
  bool* changed_target = nullptr;
  bool hidden = false;  // accepted but not listed in usage
};

// The flags visible to one command during a run: its own local and
// persistent flags merged with the persistent flags of its ancestors.
class FlagSet {
 public:
  // Value of a text flag, or of a switch as "true"/"false". Empty when the
  // flag does not exist.
  std::string GetString(std::string_view name) const;
  // Value of a switch; false when the flag does not exist.
  bool GetBool(std::string_view name) const;
  bool Changed(std::string_view name) const;
  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char letter);
  // Adds a flag unless one of that name is already present (the nearer
  // declaration wins).
  void Add(Flag* flag);
  const std::vector<Flag*>& All() const { return flags_; }
  void Clear();

  // Parses the words: flags anywhere among positional words, "--" ends the
  // flags. Fails with the flag error texts of the command line.
  Status Parse(const Args& words);
  // The positional words left by Parse, in order.
  const Args& Positional() const { return positional_; }
  // Sets a flag's value as if given on the command line.
  Status Set(Flag& flag, std::string_view value);

 private:
  Status ParseLong(std::string_view word, const Args& words, size_t& next);
  Status ParseShorts(std::string_view word, const Args& words, size_t& next);

  std::vector<Flag*> flags_;  // owned by the commands
  Args positional_;
};

// Parses a switch value: 1, t, T, TRUE, true, True / 0, f, F, FALSE, false, False.
Result<bool> ParseBool(std::string_view text);

class Command {
 public:
  std::string use;  // first word is the name
  std::vector<std::string> aliases;
  std::string short_description;
  std::string long_description;
  Handler handler;      // empty for a group
  bool hidden = false;  // selectable, but never listed or suggested
  // Runs before the handler of this command and of every command below it
  // that sets none of its own (the nearest one wins).
  Hook before_handler;

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Name() const;
  std::string CommandPath() const;  // "vedorez flow status"
  Command* Parent() const { return parent_; }
  Command& Root();
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  // The child whose name or alias equals `word` exactly, or null.
  Command* FindChild(std::string_view word) const;

  Command& AddCommand(std::unique_ptr<Command> child);
  // Declares flags; the returned reference stays valid for the command's life.
  Flag& AddLocalFlag(Flag flag);
  Flag& AddPersistentFlag(Flag flag);
  // Marks a declared local or persistent flag of this command as required.
  void MarkRequired(std::string_view name);

  // The flags of the running command (valid in a handler).
  FlagSet& Flags() { return flags_; }
  // The command's output streams (those given to Execute; standard output
  // and standard error otherwise).
  std::ostream& Out() const;
  std::ostream& Err() const;

  bool Runnable() const { return static_cast<bool>(handler); }
  // Listed in its parent's command list: not hidden, and runnable or with
  // listed subcommands of its own.
  bool Available() const;
  bool HasAvailableSubCommands() const;

  std::string Help() const;   // long (or short) description, blank line, usage
  std::string Usage() const;  // "Usage:" ... through the last line

  // Private to the framework.
  const std::vector<std::unique_ptr<Flag>>& LocalFlags() const { return local_; }
  const std::vector<std::unique_ptr<Flag>>& PersistentFlags() const { return persistent_; }
  // This command's own flags (local, then persistent) followed by the
  // persistent flags of its ancestors that it does not shadow.
  std::vector<Flag*> VisibleFlags() const;
  // The subset of VisibleFlags inherited from ancestors.
  std::vector<Flag*> InheritedFlags() const;
  void SetStreams(std::ostream* out, std::ostream* err);
  // Rebuilds Flags() from the declarations (before parsing).
  void MergeFlags();

 private:
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> local_;
  std::vector<std::unique_ptr<Flag>> persistent_;
  FlagSet flags_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Runs the tree over the arguments (program name excluded): finds the
// command, parses flags, prints help or runs the handler, prints the "Error:"
// report (with the command's usage only for an error of exit status 1; an
// error that asks for another status is an outcome, not a misused command
// line). A word after a group that names none of its commands is an error, as
// at the root. Returns the run's error (already reported on `err`) or success.
// Logging the error and choosing the exit status are the caller's.
Status Execute(Command& root, const Args& args, std::ostream& out, std::ostream& err);

}  // namespace platform::cli
