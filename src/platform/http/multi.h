// Many requests at once on the calling thread, on the process's one multi
// handle (Send is a run of one request): connections are reused (also by
// later runs), at most as many open at a time as LimitConnections (client.h)
// allows, and a TLS server that offers HTTP/2 carries many requests on one
// connection, as many at once as it allows (at most 100). A redirect within
// the origin that a request asks to follow (Redirects::SameOrigin) is
// followed here, at most 10 of them. Ended answers are handed back in no set
// order, each with its own request's tag; a stop request (platform/stop)
// ends them all, stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace platform::http {

class Multi {
 public:
  struct Ended {
    uint64_t tag;
    Result<Response> response;  // as Send would have answered
  };

  Multi();
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  // Starts `request` (which must stay alive until it ends) under `tag`.
  // Fails, with nothing sent, as Send fails before sending.
  Status Start(uint64_t tag, const Request& request);

  // Moves the transfers along for at most `timeout` (less when one ends) and
  // hands back those that ended.
  std::vector<Ended> Poll(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::http
