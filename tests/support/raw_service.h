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
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace testsupport {

class ThreadedRawServer {
 public:
  using Script = std::function<RawReply(const std::string& raw, int index, int connection)>;
  explicit ThreadedRawServer(Script script);
  ~ThreadedRawServer();
  ThreadedRawServer(const ThreadedRawServer&) = delete;
  ThreadedRawServer& operator=(const ThreadedRawServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<std::string> requests() const;
  int connections() const { return connections_; }

 private:
  void Accept();
  void Serve(int fd, int connection);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport
