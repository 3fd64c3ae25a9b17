#include "cmd/flow/control.h"
#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"

namespace cmd::flow {

platform::Status start(platform::cli::Command& cmd, const platform::cli::Args& args) {
  const std::string project = cmd.Flags().GetString("project");
  auto session = rest::New();
  if (!session.ok()) return session.error();
  auto flows = chosenFlows(*session, project, args);
  if (!flows.ok()) return flows.error();
  return controlFlows(*session, project, *flows, kStart, cmd.Out());
}

}  // namespace cmd::flow
