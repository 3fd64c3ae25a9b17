/*
 * Builds Command and Flag values from plain texts, moving each by-value argument into place. The
 * bound TextFlag and SwitchFlag first call the unbound overload of the same name, told apart by
 * argument count, then add the addresses of the caller's variables. FlagSet::Set later writes
 * through those addresses, so the variables must outlive the flag.
 */
#include "platform/cli/declare.h"

#include <utility>

namespace platform::cli {

std::unique_ptr<Command> MakeCommand(std::string use, std::string short_text, std::string long_text,
                                     Handler handler) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->short_description = std::move(short_text);
  cmd->long_description = std::move(long_text);
  cmd->handler = std::move(handler);
  return cmd;
}

Flag TextFlag(std::string name, std::string shorthand, std::string default_value,
              std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = std::move(shorthand);
  flag.kind = FlagKind::Text;
  flag.default_value = std::move(default_value);
  flag.usage = std::move(usage);
  return flag;
}

Flag SwitchFlag(std::string name, std::string shorthand, std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = std::move(shorthand);
  flag.kind = FlagKind::Switch;
  // Must be a spelling ParseBool accepts, because FlagSet::GetBool reads a switch by parsing its
  // stored text.
  flag.default_value = "false";
  flag.usage = std::move(usage);
  return flag;
}

Flag TextFlag(std::string name, std::string shorthand, std::string default_value, std::string usage,
              std::string& value, bool* given) {
  Flag flag =
      TextFlag(std::move(name), std::move(shorthand), std::move(default_value), std::move(usage));
  flag.text_target = &value;
  // May be null: Set skips a null changed_target.
  flag.changed_target = given;
  return flag;
}

Flag SwitchFlag(std::string name, std::string shorthand, std::string usage, bool& value) {
  Flag flag = SwitchFlag(std::move(name), std::move(shorthand), std::move(usage));
  flag.bool_target = &value;
  return flag;
}

}  // namespace platform::cli
