#include "platform/stop/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace platform::stop {
namespace {

// A signal handler reads and writes these: lock-free atomics only.
std::atomic<bool> requested{false};
std::atomic<int> read_end{-1};
std::atomic<int> write_end{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void wakeWaits() {
  const int fd = write_end.load();
  if (fd >= 0) (void)!::write(fd, "x", 1);
}

// Made on first use, so that a command that never waits makes none.
int makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  read_end.store(fds[0]);
  write_end.store(fds[1]);
  // A request made before the pipe existed still wakes the waits on it.
  if (requested.load()) wakeWaits();
  return fds[0];
}

}  // namespace

void RequestStop() {
  const int saved = errno;
  requested.store(true);
  wakeWaits();
  errno = saved;
}

bool StopRequested() { return requested.load(); }

int StopFd() {
  static const int fd = makePipe();
  return fd;
}

bool SleepUntil(std::chrono::steady_clock::time_point until) {
  using Clock = std::chrono::steady_clock;
  const int fd = StopFd();
  // Each round ends at the time, at the request, or at a signal (EINTR);
  // the count only bounds a clock that misbehaves.
  for (int round = 0; round < 1'000'000 && !requested.load(); ++round) {
    const auto now = Clock::now();
    if (now >= until) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (fd < 0) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
      continue;
    }
    pollfd stop{fd, POLLIN, 0};
    (void)::poll(&stop, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
  }
  return !requested.load();
}

}  // namespace platform::stop
