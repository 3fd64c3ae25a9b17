#include <ostream>

#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"

namespace cmd::flow {

// Ignores --json: the run ID is printed as the service gave it.
platform::Status getRun(platform::cli::Command& cmd, const platform::cli::Args& args) {
  if (args.size() != 1) return platform::Error("must specify ONE flow name");
  const std::string project = cmd.Flags().GetString("project");
  auto session = rest::New();
  if (!session.ok()) return session.error();
  auto run_id = getFlowRunID(*session, project, args[0]);
  if (!run_id.ok()) return run_id.error();
  cmd.Out() << *run_id << "\n";
  return platform::Ok();
}

}  // namespace cmd::flow
