// The one way commands and flags are declared: a command from its texts and
// handler, a text flag, a switch, either of them bound to a field of the
// command's options. Every command group builds its tree with these, so a
// declaration reads the same wherever it is.
#pragma once

#include <memory>
#include <string>

#include "platform/cli/command.h"

namespace platform::cli {

// A command with its use line (the first word is its name), short and long
// descriptions and handler. Help shows the short description when the long
// one is empty; a command without a handler is a group.
std::unique_ptr<Command> MakeCommand(std::string use, std::string short_text,
                                     std::string long_text = {}, Handler handler = {});

// A flag that takes a value; `shorthand` is one letter or empty, and an empty
// default is shown nowhere.
Flag TextFlag(std::string name, std::string shorthand, std::string default_value,
              std::string usage);

// A boolean flag, false unless given; `shorthand` is one letter or empty.
Flag SwitchFlag(std::string name, std::string shorthand, std::string usage);

// The same flags bound to a field of a command's options, so that its
// handler gets typed values rather than names to look up: `value` holds the
// default once the flag is declared, then the value given; `given`, when not
// null, says whether the command line gave the flag at all.
Flag TextFlag(std::string name, std::string shorthand, std::string default_value, std::string usage,
              std::string& value, bool* given = nullptr);
Flag SwitchFlag(std::string name, std::string shorthand, std::string usage, bool& value);

}  // namespace platform::cli
