// The handlers of the flow subcommands. Each is given the run, the group's
// --project, its own flags as bound by its declaration (flow.cpp), its
// positional arguments and where to write; it gets a session and works
// through the helpers; errors are returned unchanged.
#pragma once

#include <iosfwd>
#include <string>

#include "cmd/flow/pacing.h"
#include "cmd/rest/run.h"
#include "platform/cli/command.h"

namespace cmd::flow {

using platform::cli::Args;

struct StartFlags {
  bool wait = false;  // --wait
  WaitFlags pace;     // with --wait only
};

struct StatusFlags {
  bool watch = false;  // --watch
  std::string interval;
  bool interval_given = false;  // with --watch only
};

struct FlowWaitFlags {
  WaitFlags pace;
  bool run = false;  // --run: the words are run IDs, not flow names
};

struct TasksFlags {
  std::string run;  // --run: a run ID in place of the flow name
  bool run_given = false;
};

platform::Status list(const rest::Run& run, const std::string& project, std::ostream& out);
platform::Status start(const rest::Run& run, const std::string& project, const StartFlags& flags,
                       const Args& args, std::ostream& out, std::ostream& err);
platform::Status stop(const rest::Run& run, const std::string& project, const Args& args,
                      std::ostream& out);
platform::Status status(const rest::Run& run, const std::string& project, const StatusFlags& flags,
                        const Args& args, std::ostream& out, std::ostream& err);
platform::Status getRun(const rest::Run& run, const std::string& project, const Args& args,
                        std::ostream& out);
platform::Status tasks(const rest::Run& run, const std::string& project, const TasksFlags& flags,
                       const Args& args, std::ostream& out);
platform::Status wait(const rest::Run& run, const std::string& project, const FlowWaitFlags& flags,
                      const Args& args, std::ostream& out, std::ostream& err);

}  // namespace cmd::flow
