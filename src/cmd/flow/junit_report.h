// The JUnit report of a waiting command (--junit FILE), for CI systems that
// show test results: one suite for the project, a case per run (classname the
// project, name the flow, a property "runId"). A run that ended without
// success fails with its state (or why the flow had no run) and, in the
// text, its tasks that did not succeed as the wait's report lists them; a run
// still going when the command ended is skipped, "still running: <why>".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cmd/flow/wait_outcome.h"
#include "platform/base/result.h"

namespace cmd::flow {

using WallTime = std::chrono::system_clock::time_point;

// --junit: refused without a file name, and for "-", as standard output
// holds the wait's own report.
platform::Status checkJunitFile(std::string_view path);

// The document: `started` (the command's start) is the suite's timestamp;
// a case's time runs from the run's first task's start to when the wait saw
// the run end, or to `now` for a run still going.
std::string junitReport(const WaitOutcome& outcome, const std::string& project, WallTime started,
                        WallTime now);

// Writes that document to `path` atomically: a reader sees the old file or
// the whole new one.
platform::Status writeJunitReport(const std::string& path, const WaitOutcome& outcome,
                                  const std::string& project, WallTime started, WallTime now);

}  // namespace cmd::flow
