// The end of a waiting command: the report of every run it followed, printed
// at every end (an error, the time-out, a signal, every run ending), the
// JUnit report when asked, and the command's outcome.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

#include "cmd/flow/wait_outcome.h"
#include "platform/base/result.h"

namespace cmd::flow {

// Where the end of a waiting command reports, besides its outcome.
struct WaitReport {
  std::string command;  // rest::CommandPrefix: leads the command that stops the runs
  std::string project;
  bool json = false;
  std::string junit;                              // --junit FILE, "" for none
  std::chrono::system_clock::time_point started;  // the command's start
};

// Prints the report of every flow to `out` (numbered lines, or a JSON array
// whose records add the run ID and whether it is still running), each run
// that ended without success followed by its tasks that did not succeed
// (printFailedTasks; "failedTasks" in JSON), writes the JUnit report when
// asked (junit_report.h; a failure to write it is an error too), and gives
// the outcome: none when every run succeeded; an interruption (exit 130 or
// 143), the time-out (3) or the error that ended it (its own status), each
// naming the runs that go on and the command that stops them (led by
// `command`, rest::CommandPrefix); or a run that did not succeed (2).
platform::Status finishWait(std::ostream& out, const WaitOutcome& outcome,
                            const WaitReport& report);

}  // namespace cmd::flow
