// The root command `vedorez`: its global flags, the command tree under it,
// and the run of one command line.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "platform/cli/command.h"

namespace cmd {

// Value of --config. Accepted and kept; the configuration file is chosen
// before the arguments are parsed (see main).
extern std::string cfgFile;
// Value of the global --json switch.
extern bool jsonFlag;

// Builds the root with its global flags and attaches auth, flow, project and
// version. A command that runs a handler first fails with the error of an
// unreadable --config file, if there is one.
std::unique_ptr<platform::cli::Command> NewRootCommand();

// Runs one command line (program name excluded). A failure is reported on
// `err` and logged once at error level. Returns the exit status, 0 or 1.
int Execute(platform::cli::Command& root, const platform::cli::Args& args, std::ostream& out,
            std::ostream& err);

}  // namespace cmd
