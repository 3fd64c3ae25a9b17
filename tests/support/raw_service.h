// A scripted socket server on 127.0.0.1 that serves every connection at once
// (a thread each), for faults that need a connection kept alive while the
// client opens another: each request is read whole and answered by the
// script, given the request, its number (0 first) and its connection's
// number (0 first).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/acceptor.h"
#include "tests/support/loopback.h"

namespace testsupport {

class ThreadedRawServer {
 public:
  using Script = std::function<RawReply(const std::string& raw, int index, int connection)>;
  explicit ThreadedRawServer(Script script);
  ~ThreadedRawServer();
  ThreadedRawServer(const ThreadedRawServer&) = delete;
  ThreadedRawServer& operator=(const ThreadedRawServer&) = delete;

  int port() const { return acceptor_.port(); }
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<std::string> requests() const;
  int connections() const { return acceptor_.connections(); }

 private:
  void Serve(int fd, int connection);

  Script script_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  Acceptor acceptor_;  // last: its threads end before the rest goes
};

}  // namespace testsupport
