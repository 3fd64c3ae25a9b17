// Sending one request to the service. Every request the program makes one at
// a time (the REST wrappers, the JSON PUT, the export download, the token
// request and the download of `project upload`) goes out through Transfer,
// which applies the retry policy (retry.h), the stall limit and, for requests
// made with a session, the bearer token and its renewal after a 401. Many
// GETs at once go through Fanout (fanout.h), which takes the same steps
// (transport_internal.h). Both hand their attempts to the HTTP client
// (platform/http/client.h), where every transfer of the process shares one
// libcurl multi handle.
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
// repeats the request once. Each repeat leaves a trace ("retrying GET <url>
// in 2.0s: 503 Service Unavailable (attempt 2 of 4)"), a warning when its
// wait is 1 s or more, else a debug line; after several attempts the last
// answer carries their count (Response::attempts) and a last failure says
// it (" (after 4 attempts)"). A repeat that would start past the request's
// deadline (platform::http::DeadlineOf) is not made, and StopAll ends a
// wait for one at once. A body written to `response_fd` is cut back before
// a repeat; a file part is read again.
platform::Result<platform::http::Response> Transfer(
    platform::http::Request request, const NimbSession* session = nullptr,
    const RetrySettings& settings = RetrySettings::FromEnvironment());

// Transfer with a progress bar labelled `label` on stderr when stderr is a
// terminal (it draws only for transfers over 1 MiB); the bar ends before the
// answer is handed back, so that nothing else on stderr meets it.
platform::Result<platform::http::Response> TransferWithProgress(
    platform::http::Request request, std::string label, const NimbSession* session = nullptr);

// The status error of a refused answer: "<METHOD> returns non 200 status:
// <status line>", followed by ": " and the service's own words when the
// answer carries them (words.h), never showing the configured client
// secret, the session's tokens or the `extra` secrets, then " (after N
// attempts)" when the answer came after several. Carries the status as a
// RequestFailure.
platform::Error StatusError(std::string_view method, const platform::http::Response& response,
                            const NimbSession* session = nullptr,
                            const std::vector<std::string_view>& extra = {});

}  // namespace cmd::rest
