/*
 * Polls a listening socket on one thread and gives each accepted connection a thread running the
 * callback, until the destructor winds everything down.
 */
#include "tests/support/acceptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback.h"

namespace testsupport {

Acceptor::Acceptor(Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = ListenOnLoopback(port_);
  acceptor_ = std::thread([this] { Accept(); });
}

Acceptor::~Acceptor() {
  stop_ = true;
  // Joined first, so neither vector can grow while it is walked below.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
  // Closed after the joins, so no serving thread holds a reused descriptor number.
  for (int fd : fds_) close(fd);
  close(listen_fd_);
}

void Acceptor::Accept() {
  while (!stop_ && threads_.size() < 64) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    fds_.push_back(fd);
    threads_.emplace_back([this, fd, n = connections_++] { serve_(fd, n); });
  }
}

}  // namespace testsupport
