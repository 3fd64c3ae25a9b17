// Inside the HTTP layer: one request set up on a libcurl easy handle, and the
// process's one multi handle (the engine) that carries every transfer, for
// Send (one request, driven until it ends) and the many-at-once transfer
// (multi.h). Includes curl, so only this layer includes it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace platform::http {

// The easy handle and everything it points into (URL, body source, header
// list, response sink). Keep the request alive until the transfer ends.
// Freed, it leaves the engine first when still on it.
struct EasyState;
struct EasyStateFree {
  void operator()(EasyState* state) const;
};
using PreparedEasy = std::unique_ptr<EasyState, EasyStateFree>;

// Sets the request up as Send sends it. Fails as Send does before anything
// is sent (a stop request and a deadline already past included).
Result<PreparedEasy> PrepareEasy(const Request& request);

// Puts the transfer on the engine.
Status StartEasy(EasyState& state);
// Whether the transfer has ended (it has then left the engine).
bool EasyEnded(const EasyState& state);

// Moves every transfer on the engine along for at most `timeout`, returning
// sooner when one ends or a stop is requested (which ends them all).
void DriveEngine(std::chrono::milliseconds timeout);

// The response, or the failure, of the ended transfer.
Result<Response> FinishEasy(EasyState& state);
// After FinishEasy: where a redirect within the origin points that the
// request asks to follow (Redirects::SameOrigin) and libcurl did not; empty
// when there is none to follow.
const std::string& RedirectTo(const EasyState& state);
// How many redirects a request follows, and its failure past them.
inline constexpr int kMaxRedirects = 10;
Error TooManyRedirects(const Request& request);

}  // namespace platform::http
