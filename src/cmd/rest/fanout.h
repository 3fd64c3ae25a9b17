// Many GETs to the service at once, for commands that ask about many flows.
// Each request follows the one road's policy as Transfer does (retry.h:
// repeats after transient failures, one token renewal after a 401 through
// the session's keeper, the stall limit), and its answer is judged as
// GetWrapper judges it. All of it runs on the calling thread, over one
// many-at-once transfer (platform/http/multi.h), with at most `parallel`
// requests in flight; a request waiting out its back-off holds no place.
// A request's trace lines are written together when it ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/rest/retry.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/http/client.h"

namespace cmd::rest {

// VEDOREZ_HTTP_PARALLEL: the most requests in flight at once (a positive
// integer, at most 64; anything else keeps the default, 8). 1 sends one
// request after another.
int HttpParallel();

class Fanout {
 public:
  // What GetWrapper would have returned for the request.
  using Done = std::function<void(platform::Result<std::string> body)>;

  explicit Fanout(const NimbSession& session, int parallel = HttpParallel(),
                  RetrySettings settings = RetrySettings::FromEnvironment());
  ~Fanout();
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;

  // Queues a GET of `url`. `done` runs on the calling thread of Run once the
  // request has ended, and may queue more requests.
  void Get(const std::string& url, Done done);

  // Sends the queued requests, and those their `done` queue, until all have
  // ended.
  void Run();

 private:
  struct Job;
  struct Queue;
  void settle(size_t tag, platform::Result<platform::http::Response> response);
  void finish(size_t tag, platform::Result<platform::http::Response> response);

  const NimbSession& session_;
  const int parallel_;
  const RetrySettings settings_;
  std::unique_ptr<Queue> queue_;
};

}  // namespace cmd::rest
