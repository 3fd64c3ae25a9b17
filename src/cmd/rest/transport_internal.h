// The steps of Transfer, for the many-at-once road (fanout.h), which must
// follow the same policy.
#pragma once

#include <string>

#include "cmd/rest/retry.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"
#include "platform/http/client.h"

namespace cmd::rest {

// The policy's step after an attempt of `request` that came to `response`
// (`renewable`: the session has a keeper to renew its token).
Decision nextStep(const platform::http::Request& request,
                  const platform::Result<platform::http::Response>& response, bool renewable,
                  const AttemptHistory& history, const RetrySettings& settings);
// The debug trace of a repeat the step asks for ("retrying GET <url> in
// 1.2s: <why>", "repeating GET <url> with a renewed token").
std::string repeatTrace(const platform::http::Request& request,
                        const platform::Result<platform::http::Response>& response,
                        const Decision& next);
// "Authorization: Bearer <token>", replacing any Authorization header.
void setBearer(platform::http::Request& request, const platform::Secret& token);

}  // namespace cmd::rest
