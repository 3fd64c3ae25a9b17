/*
 * Maintains the command tree and answers questions about it by following its links. A parent owns
 * its children, and each child points back without owning; paths, streams and inherited flags are
 * found by climbing those back links. Declaring a flag stores it in its command and resets the
 * variables bound to it. MergeFlags then collects pointers to the visible flags into the set used
 * for a run, so it has to come before parsing.
 */
#include "platform/cli/command.h"

#include <iostream>

namespace platform::cli {
namespace {

// Gives a freshly declared flag its starting value.
void Initialise(Flag& flag) {
  if (flag.kind == FlagKind::Switch && flag.default_value.empty()) flag.default_value = "false";
  flag.value = flag.default_value;
  flag.changed = false;
  if (flag.bool_target != nullptr) *flag.bool_target = flag.value == "true";
  if (flag.text_target != nullptr) *flag.text_target = flag.value;
  if (flag.changed_target != nullptr) *flag.changed_target = false;
}

}  // namespace

// Without a space, find returns npos and the whole of use is the name.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ == nullptr ? Name() : parent_->CommandPath() + " " + Name();
}

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }

Command* Command::FindChild(std::string_view word) const {
  for (const auto& child : children_) {
    if (child->Name() == word) return child.get();
    for (const std::string& alias : child->aliases) {
      if (alias == word) return child.get();
    }
  }
  return nullptr;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Flag& Command::AddLocalFlag(Flag flag) {
  Initialise(flag);
  // Each flag has its own allocation, so growing the vector leaves returned references and the
  // pointers held in flag sets valid.
  local_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *local_.back();
}

Flag& Command::AddPersistentFlag(Flag flag) {
  Initialise(flag);
  persistent_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *persistent_.back();
}

void Command::MarkRequired(std::string_view name) {
  // A name that is not declared here, an inherited one included, changes nothing.
  for (auto* list : {&local_, &persistent_}) {
    for (auto& flag : *list) {
      if (flag->name == name) flag->required = true;
    }
  }
}

std::ostream& Command::Out() const {
  if (out_ != nullptr) return *out_;
  return parent_ != nullptr ? parent_->Out() : std::cout;
}

std::ostream& Command::Err() const {
  if (err_ != nullptr) return *err_;
  return parent_ != nullptr ? parent_->Err() : std::cerr;
}

void Command::SetStreams(std::ostream* out, std::ostream* err) {
  out_ = out;
  err_ = err;
}

bool Command::Available() const {
  if (hidden) return false;
  if (parent_ != nullptr && Name() == "help" && parent_->parent_ == nullptr) {
    // The automatic help command is listed apart, never counted.
    return false;
  }
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& child : children_) {
    if (child->Available()) return true;
  }
  return false;
}

std::vector<Flag*> Command::VisibleFlags() const {
  // The order decides shadowing: Add keeps the first flag of a name, so the command's own go in
  // first and then those of the nearest ancestor.
  FlagSet set;
  for (const auto& flag : local_) set.Add(flag.get());
  for (const auto& flag : persistent_) set.Add(flag.get());
  for (const Command* up = parent_; up != nullptr; up = up->parent_) {
    for (const auto& flag : up->persistent_) set.Add(flag.get());
  }
  return set.All();
}

std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> own;
  for (const auto& flag : local_) own.push_back(flag.get());
  for (const auto& flag : persistent_) own.push_back(flag.get());
  std::vector<Flag*> inherited;
  for (Flag* flag : VisibleFlags()) {
    bool is_own = false;
    // Flags are matched by address; an ancestor's flag of the same name was already dropped by
    // VisibleFlags.
    for (Flag* mine : own) is_own = is_own || mine == flag;
    if (!is_own) inherited.push_back(flag);
  }
  return inherited;
}

void Command::MergeFlags() {
  // Without this, a flag declared since the last merge could not shadow an inherited one of the
  // same name, as Add would skip it.
  flags_.Clear();
  for (Flag* flag : VisibleFlags()) flags_.Add(flag);
}

}  // namespace platform::cli
