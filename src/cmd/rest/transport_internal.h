// The one loop that sends the program's requests, one at a time (Transfer)
// or many at once (Fanout): after each attempt the retry policy (retry.h)
// decides, and every request goes through the same step whichever way it
// was sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>

#include "cmd/rest/http_settings.h"
#include "cmd/rest/retry.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/http/client.h"

namespace cmd::rest {

// When a request's debug traces are written.
enum class TraceOrder {
  AtOnce,     // as they happen
  WhenEnded,  // together when it ends, so that no other request's lines come between
};

struct RunOptions {
  TraceOrder traces = TraceOrder::AtOnce;
  // The function the repeat traces name; none: the loop's own step.
  std::optional<std::source_location> traced_as = {};
};

// Sends requests under the retry policy until each has ended, all of it on
// the calling thread over one many-at-once transfer (platform/http/multi.h):
// at most `settings.parallel.in_flight` requests in flight over the
// connections the engine allows (ReadTuning gives it
// `parallel.connections`); a request waiting out its back-off does not
// count as in flight.
//
// With a session, each attempt carries "Authorization: Bearer <token>" (in
// place of the request's Authorization header, else last) with the token
// the keeper holds when it leaves, and a 401 renews the token through the
// keeper (a session without one sends its Token and does not renew) and
// repeats the request once. Each repeat leaves a trace ("retrying GET <url>
// in 2.0s: 503 Service Unavailable (attempt 2 of 4)", "repeating GET <url>
// with a renewed token"), a warning at once when its wait is 1 s or more,
// else a debug line (TraceOrder). After several attempts the last answer
// carries their count (Response::attempts) and a last failure says it
// (" (after 4 attempts)"). A repeat that would start past the request's
// deadline (its own, or the settings' when sooner) is not made; a stop request
// (platform/stop) ends every wait at once, the request failing as stopped. A body written to
// `response_fd` is cut back to where it began before a repeat; a file part
// is read again.
class Client {
 public:
  // Called on the thread of Run when the request has ended; may Add more.
  using Ended = std::function<void(platform::Result<platform::http::Response>)>;

  // `session` (may be null: no token) must outlive the client.
  Client(const NimbSession* session, HttpSettings settings, RunOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // `idempotence` says which failures may be met by sending it again (retry.h).
  void Add(platform::http::Request request, Idempotence idempotence, Ended ended);

  // Sends what was added, and what their `ended` add, until all have ended.
  void Run();

 private:
  struct Job;
  struct Queue;
  void settle(size_t tag, platform::Result<platform::http::Response> response);
  void finish(size_t tag, platform::Result<platform::http::Response> response);
  void trace(Job& job, std::string text, const std::source_location& where);

  const NimbSession* session_;
  const HttpSettings settings_;
  const RunOptions options_;
  std::unique_ptr<Queue> queue_;
};

}  // namespace cmd::rest
