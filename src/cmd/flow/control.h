// Starting and stopping flows: one PUT on "<flow definition URL>/<verb>" per
// flow, and a confirmation line for each.
#pragma once

#include <string>
#include <vector>

#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/cli/command.h"

namespace cmd::flow {

struct ControlVerb {
  const char* verb;  // last URL segment: "start" or "stop"
  const char* done;  // confirmation word: "started" or "stopped"
};
inline constexpr ControlVerb kStart{"start", "started"};
inline constexpr ControlVerb kStop{"stop", "stopped"};

// Sends the verb to each flow in turn and prints "<flow> <done>" after each
// request that succeeded. Stops at the first failure (identifier or PUT) and
// returns it; flows handled before stay handled.
platform::Status controlFlows(const rest::NimbSession& session, const std::string& project,
                              const std::vector<std::string>& flows, const ControlVerb& verb,
                              std::ostream& out);

}  // namespace cmd::flow
