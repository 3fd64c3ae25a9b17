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

enum class FlagKind { Text, Switch };

struct Flag {
  std::string name;       // long name, without hyphens
  std::string shorthand;  // one letter or empty
  FlagKind kind = FlagKind::Text;
  std::string usage;
  std::string default_value;  // text default; "false" for switches
  bool required = false;
  // Set by parsing.
  std::string value;
  bool changed = false;
  // Optional place that mirrors the parsed value (e.g. a process-wide switch).
  bool* bool_target = nullptr;
  std::string* text_target = nullptr;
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
  void Add(Flag* flag) { flags_.push_back(flag); }
  const std::vector<Flag*>& All() const { return flags_; }

 private:
  std::vector<Flag*> flags_;  // owned by the commands
};

class Command {
 public:
  std::string use;  // first word is the name
  std::vector<std::string> aliases;
  std::string short_description;
  std::string long_description;
  Handler handler;  // empty for a group
  bool hidden = false;

  std::string Name() const;
  std::string CommandPath() const;  // "vedorez flow status"
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }

  Command& AddCommand(std::unique_ptr<Command> child);
  // Declares flags; the returned reference stays valid for the command's life.
  Flag& AddLocalFlag(Flag flag);
  Flag& AddPersistentFlag(Flag flag);
  void MarkRequired(std::string_view name);

  // The flags of the running command (valid in a handler).
  FlagSet& Flags() { return flags_; }
  // The command's output stream (standard output unless Execute is given another).
  std::ostream& Out() const;
  std::ostream& Err() const;

  std::string Help() const;   // long (or short) description, blank line, usage
  std::string Usage() const;  // "Usage:" ... through the last line

  // Private to the framework.
  const std::vector<std::unique_ptr<Flag>>& LocalFlags() const { return local_; }
  const std::vector<std::unique_ptr<Flag>>& PersistentFlags() const { return persistent_; }
  void SetStreams(std::ostream* out, std::ostream* err);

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
// report. Returns the run's error (already reported on `err`) or success.
// Logging the error and choosing the exit status are the caller's.
Status Execute(Command& root, const Args& args, std::ostream& out, std::ostream& err);

}  // namespace platform::cli
