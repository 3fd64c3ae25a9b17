#include <ostream>

#include "cmd/flow/handlers.h"
#include "cmd/flow/latest.h"

namespace cmd::flow {

// Ignores --json: the run ID is printed as the service gave it.
platform::Status getRun(const rest::Run& run, const std::string& project, const Args& args,
                        std::ostream& out) {
  if (args.size() != 1) return platform::Error("must specify ONE flow name");
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  auto run_id = getFlowRunID(*session, project, args[0]);
  if (!run_id.ok()) return run_id.error();
  out << *run_id << "\n";
  return platform::Ok();
}

}  // namespace cmd::flow
