// Many calls to the service at once, for commands that ask about many flows:
// each queued as an operation with its path values (no payload) and its
// answer judged once by the operation's rule, as Call judges it
// (operations.h), in a run of the loop that also sends one request at a time
// (Transfer), with the session's HTTP settings (how many go at once:
// Parallel) and each request repeated by its operation's idempotence. A
// request's debug traces are written together when it ends (the warnings of
// long waits at once). The session's deadline (HttpSettings) bounds every
// request; a stop request (platform/stop) ends the run at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cmd/rest/operations.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::rest {

class Client;

class Fanout {
 public:
  // What Call would have handed back for the request.
  using Done = std::function<void(platform::Result<std::string> answer)>;

  // `session` must outlive the fanout.
  explicit Fanout(const NimbSession& session);
  ~Fanout();
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;

  // Queues a call of `op` with `params`. `done` runs on the calling thread of
  // Run once the request has ended, and may queue more calls.
  void Call(const Operation& op, const Params& params, Done done);

  // Sends the queued requests, and those their `done` queue, until all have
  // ended.
  void Run();

 private:
  const NimbSession& session_;
  std::unique_ptr<Client> client_;
};

}  // namespace cmd::rest
