// Ctrl-C as a request to stop watching or waiting, not to end the process at
// once: the loop that catches it ends in its own way.
#pragma once

#include <chrono>

namespace cmd::flow {

// Catches SIGINT while it lives; the previous disposition comes back after.
// One guard at a time.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Whether Ctrl-C came since the last InterruptGuard was made.
bool interruptRequested();

// Sleeps until `until`, waking early on Ctrl-C. False when interrupted.
bool sleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace cmd::flow
