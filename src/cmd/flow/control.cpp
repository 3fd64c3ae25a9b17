/*
 * Applies one verb to the flows in the given order. Each takes two steps: flowDefID turns the name
 * into an identifier, then rest::Call sends the verb's operation with it. A failure in either step
 * goes through namingFlow and ends the loop, so later flows are not tried.
 */
#include "cmd/flow/control.h"

#include <ostream>

#include "cmd/flow/helper.h"
#include "cmd/rest/operations.h"
#include "platform/base/names.h"
#include "platform/base/quote.h"
#include "platform/base/url.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

// `error` led by "<verb> <flow>: ", keeping what else it carries.
platform::Error namingFlow(const platform::Error& error, const ControlVerb& verb,
                           const std::string& flow) {
  std::string text =
      std::string(verb.word) + " " + platform::EscapeControls(flow) + ": " + error.message();
  // An error that carries a RequestFailure is rebuilt around it; any other passes on its exit
  // status, so adding the flow's name does not lose it.
  if (const platform::RequestFailure* failure = error.request()) {
    return platform::Error(std::move(text), *failure);
  }
  return platform::Error(std::move(text), error.exit_status());
}

}  // namespace

platform::Status controlFlows(const rest::NimbSession& session, const std::string& project,
                              const std::vector<std::string>& flows, const ControlVerb& verb,
                              std::ostream& out) {
  for (const std::string& flow : flows) {
    auto id = flowDefID(session, project, flow);
    if (!id.ok()) return namingFlow(id.error(), verb, flow);
    platform::log::Debug("flow URI prefix: " + platform::Redacted(flowDefURL(session, *id)));
    auto reply = rest::Call(session, verb.operation, {.flow = *id});
    if (!reply.ok()) return namingFlow(reply.error(), verb, flow);
    // The flush shows each confirmation before the next flow's requests begin.
    out << platform::NameFor(out, flow) << " " << verb.done << "\n" << std::flush;
  }
  return platform::Ok();
}

}  // namespace cmd::flow
