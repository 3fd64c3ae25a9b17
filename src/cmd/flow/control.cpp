#include "cmd/flow/control.h"

#include <ostream>

#include "cmd/flow/helper.h"
#include "cmd/rest/operations.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/log/log.h"

namespace cmd::flow {

platform::Status controlFlows(const rest::NimbSession& session, const std::string& project,
                              const std::vector<std::string>& flows, const ControlVerb& verb,
                              std::ostream& out) {
  for (const std::string& flow : flows) {
    auto id = flowDefID(session, project, flow);
    if (!id.ok()) return id.error();
    platform::log::Debug("flow URI prefix: " + platform::Redacted(flowDefURL(session, *id)));
    auto reply = rest::Call(session, verb.operation, {.flow = *id});
    if (!reply.ok()) return reply.error();
    out << platform::NameFor(out, flow) << " " << verb.done << "\n" << std::flush;
  }
  return platform::Ok();
}

}  // namespace cmd::flow
