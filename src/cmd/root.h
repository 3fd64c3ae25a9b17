// The root command `vedorez`: its global flags, the command tree under it,
// and the run of one command line.
#pragma once

#include <iosfwd>
#include <memory>

#include "cmd/rest/run.h"
#include "platform/cli/command.h"
#include "platform/cli/output.h"

namespace cmd {

// Builds the root with its global flags (--json bound to `run.flags`) and attaches
// auth, config, flow, project, version and the hidden completion command, each
// handed `run`, which must outlive the tree. A command that runs a handler
// first fails with the error of an unreadable --config file, if there is one.
std::unique_ptr<platform::cli::Command> NewRootCommand(rest::Run& run);

// Runs one command line (program name excluded). A failure is reported on
// `err` and logged once at error level, except a silent one (the command's own
// output has said why). Returns the exit status: 0 on success, otherwise the
// error's own (1 for most; `flow start --wait` and `flow wait` give 2, 3, 130
// and 143).
int Execute(platform::cli::Command& root, const platform::cli::Args& args, std::ostream& out,
            std::ostream& err);

// The exit status of a run once its standard output (`output`) is flushed:
// results that could not be written fail the run with status 1, reported on
// `err` ("Error: write standard output: <reason>") and logged like any error,
// whatever `status` was (a failed run's report lost is a failure of its
// own); a reader that went away (EPIPE, where SIGPIPE is ignored) gives
// status 1 quietly, as the signal would have ended the run. Otherwise
// `status`.
int FinishOutput(int status, platform::cli::FdOutput& output, std::ostream& err);

}  // namespace cmd
