// Temporary files and directories that must not outlive the process, even
// when a signal ends it.
//
// Every RemoveGuard records its path in one fixed table of this process (no
// allocation, a fixed number of slots). InstallSignalCleanup sets handlers for
// SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove every recorded path and then
// end the process with the signal's own default action, so the parent sees
// status 128 + signal. The handler only reads the table and calls unlink,
// rmdir, open, getdents64, unlinkat and close: a recorded tree is emptied
// through directory descriptors, never following a link, without allocating.
//
// The table is changed with these signals blocked on the calling thread, and
// the handler does its work only on the thread that installed it (any other
// thread that receives one of the signals passes it on to that thread), so
// the handler never sees a half-written slot. In a process that installs the
// handler, make and drop guards on that thread; in others (the devserver) any
// thread may. A forked child that gets one of the signals does not clean up
// its parent's paths.
#pragma once

#include <csignal>
#include <string>

namespace platform::fs {

enum class RemoveKind { File, Tree };

// How many paths can be recorded at once. Past that, a path is still removed
// by its guard, only not by the signal handler.
inline constexpr int kMaxTrackedPaths = 64;

// Records `path` for removal at a signal; returns its slot, or -1 when the
// table is full or the path too long.
int TrackTemp(const std::string& path, RemoveKind kind);
// Forgets a slot from TrackTemp (-1 is ignored).
void UntrackTemp(int slot);
// The number of paths recorded now.
int TrackedCount();

// Installs the clean-up handlers on the calling thread's behalf. A signal that
// is ignored when this is called stays ignored (nohup, background jobs).
void InstallSignalCleanup();

// Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE on this thread while alive, so
// that making a temporary path and recording it cannot be split by a signal.
// A signal that arrives meanwhile is handled when this ends.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

// Removes `path` and everything below it with the handler's system calls:
// no allocation, no link followed (a link is removed, not what it names).
// Gives up, leaving the rest, when something cannot be removed.
void RemoveTreeNow(const char* path);

}  // namespace platform::fs
