// The steps of Transfer, shared with Fanout (fanout.h), which sends many
// requests at once and must follow the same policy.
#pragma once

#include <string>

#include "cmd/rest/retry.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"
#include "platform/http/client.h"

namespace cmd::rest {

// The policy's step after an attempt of `request` that came to `response`
// (`renewable`: the session has a keeper to renew its token); never a repeat
// after StopAll or one that would start past the request's deadline.
Decision nextStep(const platform::http::Request& request,
                  const platform::Result<platform::http::Response>& response, bool renewable,
                  const AttemptHistory& history, const RetrySettings& settings);
// The trace of a repeat the step asks for ("retrying GET <url> in 1.2s:
// <why> (attempt 2 of 4)", "repeating GET <url> with a renewed token").
std::string repeatTrace(const platform::http::Request& request,
                        const platform::Result<platform::http::Response>& response,
                        const Decision& next, const AttemptHistory& history,
                        const RetrySettings& settings);
// Whether the repeat is told at the default log level (a warning: a wait of
// 1 s or more), rather than in the debug trace.
bool showsRepeat(const Decision& next);
// The last attempt's outcome, saying how many attempts were made when there
// were several (Response::attempts; a failure's text gets " (after N
// attempts)").
platform::Result<platform::http::Response> withAttempts(
    platform::Result<platform::http::Response> response, const AttemptHistory& history);
// "Authorization: Bearer <token>", replacing any Authorization header.
void setBearer(platform::http::Request& request, const platform::Secret& token);

}  // namespace cmd::rest
