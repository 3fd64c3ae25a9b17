// Sending one request. Every request the program makes one at a time (each
// call of an operation, rest::Call, whatever its payload; the token request;
// the download of `project upload`) goes out through Transfer: a run of one
// request through the loop that also sends many at once (Fanout), so both
// follow the same retry policy (retry.h), stall limit, token renewal and
// traces (transport_internal.h tells the rules). The sender says whether the
// request is idempotent (an operation declares it; the token request is a
// mutation, the download idempotent), and the policy repeats by that. The
// HTTP client (platform/http/client.h) carries every transfer of the process
// on one libcurl multi handle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/rest/http_settings.h"
#include "cmd/rest/retry.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/http/client.h"

namespace cmd::rest {

// Sends `request` with the token of `session` (not null) as "Authorization:
// Bearer <token>" (in place of the request's Authorization header, else
// added last) under the session's HTTP settings, until the retry policy says
// it is done (repeating by `idempotence`), and hands back the last answer
// (any status) or the last transport failure. A 401 renews the token through
// the session's keeper and repeats the request once. Traces of repeats name
// Transfer and are written as they happen.
platform::Result<platform::http::Response> Transfer(platform::http::Request request,
                                                    Idempotence idempotence,
                                                    const NimbSession* session);
// The same for a request made without a session (the token request, a
// download from elsewhere): no token, `settings` given.
platform::Result<platform::http::Response> Transfer(platform::http::Request request,
                                                    Idempotence idempotence,
                                                    const HttpSettings& settings);

// Transfer with a progress bar labelled `label` on stderr when stderr is a
// terminal (it draws only for transfers over 1 MiB); the bar ends before the
// answer is handed back, so that nothing else on stderr meets it.
platform::Result<platform::http::Response> TransferWithProgress(platform::http::Request request,
                                                                Idempotence idempotence,
                                                                std::string label,
                                                                const NimbSession* session);
platform::Result<platform::http::Response> TransferWithProgress(platform::http::Request request,
                                                                Idempotence idempotence,
                                                                std::string label,
                                                                const HttpSettings& settings);

// The status error of an error response: "<METHOD> returns non 200 status:
// <status line>", followed by ": " and the service's error message when the
// answer carries them (error_message.h), never showing the session's tokens, the
// client secret its keeper was made with or the `extra` secrets, then
// " (after N attempts)" when the answer came after several. Carries the
// status as a RequestFailure.
platform::Error StatusError(std::string_view method, const platform::http::Response& response,
                            const NimbSession* session = nullptr,
                            const std::vector<std::string_view>& extra = {});

}  // namespace cmd::rest
