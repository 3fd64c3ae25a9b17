// The two halves of an operation's call without a payload, for the
// many-at-once Fanout: the request (the place of the bearer token, which the
// loop fills in, User-Agent, only a 200 body read whole) and what the
// operation's rule makes of its final answer (with the response traces).
#pragma once

#include <string>

#include "cmd/rest/operations.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/http/client.h"

namespace cmd::rest {

platform::http::Request OperationRequest(const Operation& op, const std::string& url);
platform::Result<std::string> OperationAnswer(const Operation& op,
                                              platform::Result<platform::http::Response> response,
                                              const NimbSession& session);

}  // namespace cmd::rest
