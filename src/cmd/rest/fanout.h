// Many GETs to the service at once, for commands that ask about many flows.
// Each request follows the same policy as Transfer (transport.h, retry.h:
// repeats after transient failures, one token renewal after a 401 through
// the session's keeper, the stall limit), and its answer is judged as
// GetWrapper judges it. All of it runs on the calling thread, over one
// many-at-once transfer (platform/http/multi.h), with at most
// `in_flight` requests in flight over at most `connections` connections; a
// request waiting out its back-off does not count as in flight. A request's
// debug trace lines are written together when it ends (the warnings of long
// waits at once). Given a deadline, no request runs or waits past it; StopAll ends
// the run at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/rest/retry.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/http/client.h"

namespace cmd::rest {

// How many requests go at once. Over HTTP/1.1 each request in flight holds
// a connection, so `connections` bounds them; over HTTP/2 they share one
// connection, as many at once as the server allows, up to `in_flight`.
struct Parallel {
  int connections = 8;
  int in_flight = 100;

  // VEDOREZ_HTTP_PARALLEL, a positive integer (at most 64), bounds both;
  // unset (or anything else): 8 connections, 100 requests in flight.
  // 1 sends one request after another.
  static Parallel FromEnvironment();
};

class Fanout {
 public:
  // What GetWrapper would have returned for the request.
  using Done = std::function<void(platform::Result<std::string> body)>;

  explicit Fanout(const NimbSession& session, Parallel parallel = Parallel::FromEnvironment(),
                  RetrySettings settings = RetrySettings::FromEnvironment(),
                  std::optional<platform::http::SteadyTime> deadline = std::nullopt);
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
  const Parallel parallel_;
  const RetrySettings settings_;
  const std::optional<platform::http::SteadyTime> deadline_;
  std::unique_ptr<Queue> queue_;
};

}  // namespace cmd::rest
