// Ctrl-C (SIGINT) or SIGTERM as a request to stop watching or waiting, not to
// end the process at once: the loop that catches it ends in its own way.
#pragma once

#include <chrono>

namespace cmd::flow {

// Catches SIGINT and SIGTERM while it lives; the previous dispositions come
// back after. One guard at a time.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Whether SIGINT or SIGTERM came since the last InterruptGuard was made.
bool interruptRequested();

// The signal that came (the first one), 0 when none did.
int interruptSignal();

// The exit status of a run ended by `signal`: 128 plus its number (130 for
// SIGINT, 143 for SIGTERM).
int interruptedExitStatus(int signal);

// Sleeps until `until`, waking early on SIGINT or SIGTERM. False when
// interrupted.
bool sleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace cmd::flow
