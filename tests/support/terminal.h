// Runs a built binary with one of its output streams on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

enum class TerminalOn { Stdout, Stderr };

// Runs `program` with the stream `on` on a fresh pseudo-terminal and the other
// on a pipe, standard input on /dev/null. Of `options`, the environment, the
// working directory, the time-out and interrupt_when are used. What the
// terminal showed lands in the result's `out` or `err` (a line break shows as
// "\r\n").
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options, TerminalOn on);

}  // namespace testsupport
