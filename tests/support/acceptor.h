// Connections to a loopback socket, each served on a thread of its own (at
// most 64), for the test servers that keep several open at once. On
// destruction every connection is shut down (a serving thread blocked in a
// read wakes) and its thread joined.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class Acceptor {
 public:
  // Called on the connection's thread with its socket and its number (0
  // first); the socket is closed by the acceptor.
  using Serve = std::function<void(int fd, int connection)>;
  // Listens on 127.0.0.1 at a free port. Throws when none can be had.
  explicit Acceptor(Serve serve);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void Accept();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport
