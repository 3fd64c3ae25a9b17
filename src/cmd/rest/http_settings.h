// How the program's requests go out: the retry policy's settings, how many
// go at once, and the proxies and trusted roots. Read from the environment
// once per run, at start-up; a session carries them (NimbSession::Http), and
// a request made without one is handed them.
#pragma once

#include <optional>

#include "cmd/rest/retry.h"
#include "platform/http/client.h"

namespace cmd::rest {

// How many requests of a Fanout go at once. Over HTTP/1.1 each request in
// flight holds a connection, so `connections` bounds them; over HTTP/2 they
// share one connection, as many at once as the server allows, up to
// `in_flight`. `connections` is the engine's limit for the whole run, given
// to it once (ReadTuning).
struct Parallel {
  int connections = 8;
  int in_flight = 100;
};

struct HttpSettings {
  RetrySettings retry;
  Parallel parallel;
  platform::http::NetworkSettings network;
  // When set, no request goes out, runs or waits for a repeat past it: the
  // bound of a whole command (--timeout), carried to each of its requests.
  std::optional<platform::http::SteadyTime> deadline;

  // VEDOREZ_HTTP_RETRIES and VEDOREZ_HTTP_STALL_SECONDS (non-negative
  // integers), VEDOREZ_HTTP_PARALLEL (a positive integer, at most 64, that
  // bounds both connections and requests in flight; 1 sends one request
  // after another); anything else keeps the default, with a warning naming
  // the variable, its value and what is used. The network settings as
  // platform::http reads them.
  static HttpSettings FromEnvironment();
};

}  // namespace cmd::rest
