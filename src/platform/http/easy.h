// Inside the HTTP layer: one request set up on a libcurl easy handle, for
// Send (which performs it at once) and the many-at-once transfer (which adds
// it to a multi handle). Includes curl, so only this layer includes it.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace platform::http {

// The easy handle and everything it points into (URL, body source, header
// list, response sink). Keep the request alive until the transfer ends.
struct EasyState;
struct EasyStateFree {
  void operator()(EasyState* state) const;
};
using PreparedEasy = std::unique_ptr<EasyState, EasyStateFree>;

// Sets the request up as Send sends it (the process-wide share included).
// Fails as Send does before anything is sent.
Result<PreparedEasy> PrepareEasy(const Request& request);

CURL* EasyHandle(EasyState& state);

// The response, or the failure, of the transfer that ended with `rc`.
Result<Response> FinishEasy(EasyState& state, CURLcode rc);

}  // namespace platform::http
