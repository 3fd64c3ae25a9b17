#include "cmd/flow/interrupt.h"

#include <signal.h>

#include <algorithm>
#include <thread>

#include "platform/http/client.h"

namespace cmd::flow {
namespace {

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) {
  interrupted = 1;
  platform::http::StopAll();  // a request in flight ends at once
}

struct sigaction previous {};

}  // namespace

InterruptGuard::InterruptGuard() {
  interrupted = 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &previous, nullptr); }

bool interruptRequested() { return interrupted != 0; }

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
