#include "platform/stop/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fs/cleanup.h"
#include "platform/stop/stop.h"

namespace platform::stop {
namespace {

// The handler reads these: lock-free atomics only.
std::atomic<pid_t> owner_pid{0};
std::atomic<pid_t> owner_tid{0};
std::atomic<bool> stopping_on_signal{false};  // a StopOnSignal lives
std::atomic<int> caught{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Ends the process by `sig`'s default action.
[[noreturn]] void endBy(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of each signal ends the process
}

void onSignal(int sig) {
  const int saved_errno = errno;
  if (::getpid() != owner_pid.load()) endBy(sig);
  if (currentTid() != owner_tid.load()) {
    // The clean-up table belongs to the installing thread: let it do the work.
    ::syscall(SYS_tgkill, owner_pid.load(), owner_tid.load(), sig);
    errno = saved_errno;
    return;
  }
  if ((sig == SIGINT || sig == SIGTERM) && stopping_on_signal.load()) {
    int none = 0;
    caught.compare_exchange_strong(none, sig);
    RequestStop();
    errno = saved_errno;
    return;
  }
  fs::RemoveTrackedNow();
  endBy(sig);
}

}  // namespace

void InstallSignalHandlers() {
  if (owner_pid.load() == ::getpid()) return;
  owner_tid.store(currentTid());
  owner_pid.store(::getpid());
  struct sigaction action {};
  action.sa_handler = onSignal;
  // One signal handled at a time.
  sigemptyset(&action.sa_mask);
  for (int sig : fs::kCleanupSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : fs::kCleanupSignals) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

StopOnSignal::StopOnSignal() {
  InstallSignalHandlers();
  caught.store(0);
  stopping_on_signal.store(true);
}

StopOnSignal::~StopOnSignal() { stopping_on_signal.store(false); }

int CaughtSignal() { return caught.load(); }

int ExitStatusFor(int signal) { return 128 + signal; }

}  // namespace platform::stop
