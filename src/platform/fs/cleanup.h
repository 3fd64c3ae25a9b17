// Temporary files and directories that must not outlive the process, even
// when a signal ends it.
//
// Every RemoveGuard records its path in one fixed table of this process (no
// allocation, a fixed number of slots). At one of kCleanupSignals the
// process's signal handler (platform/stop/signals.h) calls RemoveTrackedNow
// and then ends the process with the signal's own default action.
// RemoveTrackedNow only reads the table and calls unlink, rmdir, open,
// getdents64, unlinkat and close: a recorded tree is emptied through
// directory descriptors, never following a link, without allocating.
//
// The table is changed with these signals blocked on the calling thread, and
// the handler does its work only on the thread that installed it, so it
// never sees a half-written slot. In a process that installs the handler,
// make and drop guards on that thread; in others (the devserver) any thread
// may.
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

// The signals at which the recorded paths are removed before the process
// ends.
inline constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes every recorded path. Async-signal-safe; call it on the thread that
// makes and drops the guards (or with none being made or dropped).
void RemoveTrackedNow();

// Blocks kCleanupSignals on this thread while alive, so that making a
// temporary path and recording it cannot be split by a signal.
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
