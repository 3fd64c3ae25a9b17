// The one road to the service: every request the program makes (the REST
// wrappers, the JSON PUT, the export download, the token request and the
// download of `project upload`) goes out through Transfer, which applies the
// retry policy (retry.h), the stall limit and, for requests made with a
// session, the bearer token and its renewal after a 401.
#pragma once

#include <string>
#include <string_view>

#include "cmd/rest/retry.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/http/client.h"

namespace cmd::rest {

// Sends `request` until the retry policy says it is done and hands back the
// last answer (any status) or the last transport failure. With a session,
// its token goes in the request's "Authorization" header as "Bearer
// <token>" (the header is added last when the request has none), and a 401
// from the service renews the token (when the session has a keeper) and
// repeats the request once. Each repeat leaves a debug trace ("retrying GET
// <url> in 1.2s: 503 Service Unavailable"). A body written to
// `response_fd` is cut back before a repeat; a file part is read again.
platform::Result<platform::http::Response> Transfer(
    platform::http::Request request, const NimbSession* session = nullptr,
    const RetrySettings& settings = RetrySettings::FromEnvironment());

// The status error of a refused answer: "<METHOD> returns non 200 status:
// <status line>", followed by ": " and the service's own words when the
// answer carries them (words.h), never showing the configured client
// secret, the session's tokens or the `extra` secrets. Carries the status as
// a RequestFailure.
platform::Error StatusError(std::string_view method, const platform::http::Response& response,
                            const NimbSession* session = nullptr,
                            const std::vector<std::string_view>& extra = {});

}  // namespace cmd::rest
