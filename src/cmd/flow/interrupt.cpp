#include "cmd/flow/interrupt.h"

#include <signal.h>

#include <algorithm>
#include <thread>

#include "platform/http/client.h"

namespace cmd::flow {
namespace {

volatile sig_atomic_t interrupted = 0;  // the first signal caught, 0 for none

// Only notes the signal, and ends a request in flight at once; the loops
// check for the signal between their steps.
void onInterrupt(int signal) {
  if (interrupted == 0) interrupted = signal;
  platform::http::StopAll();
}

struct sigaction previous_int {};
struct sigaction previous_term {};

}  // namespace

InterruptGuard::InterruptGuard() {
  interrupted = 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGTERM, &previous_term, nullptr);
  sigaction(SIGINT, &previous_int, nullptr);
}

bool interruptRequested() { return interrupted != 0; }

int interruptSignal() { return interrupted; }

int interruptedExitStatus(int signal) { return 128 + signal; }

bool sleepUntil(std::chrono::steady_clock::time_point until) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (int i = 0; i < 1'000'000'000; ++i) {
    if (interrupted) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
  }
  return !interrupted;
}

}  // namespace cmd::flow
