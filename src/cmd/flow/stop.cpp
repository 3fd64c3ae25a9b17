/*
 * Stops the flows that the arguments choose; if the session or the choice fails, that error is
 * returned before controlFlows is called.
 */
#include "cmd/flow/control.h"
#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"

namespace cmd::flow {

platform::Status stop(const rest::Run& run, const std::string& project, const Args& args,
                      std::ostream& out) {
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();
  return controlFlows(*session, project, *flows, kStop, out);
}

}  // namespace cmd::flow
