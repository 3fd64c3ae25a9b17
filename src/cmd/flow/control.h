// Starting and stopping flows: one start or stop operation per flow
// (PUT "<flow definition URL>/<verb>"), and a confirmation line for each.
#pragma once

#include <string>
#include <vector>

#include "cmd/rest/operations.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/cli/command.h"

namespace cmd::flow {

struct ControlVerb {
  const rest::Operation& operation;  // rest::kStartFlow or rest::kStopFlow
  const char* word;                  // "start" or "stop"
  const char* done;                  // confirmation word: "started" or "stopped"
};
inline constexpr ControlVerb kStart{rest::kStartFlow, "start", "started"};
inline constexpr ControlVerb kStop{rest::kStopFlow, "stop", "stopped"};

// Sends the verb to each flow in turn and prints "<flow> <done>" after each
// request that succeeded. Stops at the first failure (identifier or PUT) and
// returns it led by the verb and the flow ("start nosuch: PUT returns non
// 200 status: ..."), with its exit status and kind; flows handled before
// stay handled.
platform::Status controlFlows(const rest::NimbSession& session, const std::string& project,
                              const std::vector<std::string>& flows, const ControlVerb& verb,
                              std::ostream& out);

}  // namespace cmd::flow
