/*
 * Prints a project's flow names, sorted, as one JSON object or one per line. The session and the
 * names are fetched before anything is written, so a failure leaves the output empty.
 */
#include <ostream>

#include "cmd/flow/handlers.h"
#include "cmd/flow/helper.h"
#include "cmd/rest/session.h"
#include "platform/base/names.h"
#include "platform/json/writer.h"

namespace cmd::flow {

// Positional arguments are ignored.
platform::Status list(const rest::Run& run, const std::string& project, std::ostream& out) {
  const bool json = run.flags.json;
  auto session = rest::SessionFor(run);
  if (!session.ok()) return session.error();
  auto flows = getAllFlows(*session, project);
  if (!flows.ok()) return flows.error();
  if (json) {
    // flowJson: {"name": [...]}, null for no flows.
    platform::json::Writer writer;
    writer.BeginObject().Key("name").StringList(*flows).EndObject();
    out << writer.str() << "\n";
    return platform::Ok();
  }
  // With no flows this prints nothing and still succeeds.
  for (const std::string& flow : *flows) out << platform::NameFor(out, flow) << "\n";
  return platform::Ok();
}

}  // namespace cmd::flow
