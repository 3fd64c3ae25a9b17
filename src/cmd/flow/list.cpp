#include <ostream>

#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/rest/session.h"
#include "platform/base/names.h"
#include "platform/json/writer.h"

namespace cmd::flow {

// Positional arguments are ignored.
platform::Status list(platform::cli::Command& cmd, const platform::cli::Args&) {
  const bool json = cmd.Flags().GetBool("json");
  const std::string project = cmd.Flags().GetString("project");
  auto session = rest::New();
  if (!session.ok()) return session.error();
  auto flows = getAllFlows(*session, project);
  if (!flows.ok()) return flows.error();
  if (json) {
    // flowJson: {"name": [...]}, null for no flows.
    platform::json::Writer writer;
    writer.BeginObject().Key("name").StringList(*flows).EndObject();
    cmd.Out() << writer.str() << "\n";
    return platform::Ok();
  }
  for (const std::string& flow : *flows) cmd.Out() << platform::NameFor(cmd.Out(), flow) << "\n";
  return platform::Ok();
}

}  // namespace cmd::flow
