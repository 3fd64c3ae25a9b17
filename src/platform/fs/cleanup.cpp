#include "platform/fs/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform::fs {
namespace {

enum SlotState : int { kFree = 0, kWriting = 1, kLive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  RemoveKind kind = RemoveKind::File;
  char path[PATH_MAX] = {};
};

Slot slots[kMaxTrackedPaths];

// The kernel's record of one directory entry, as getdents64 writes it.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes every entry of `dir` that is not a directory. Returns true and
// copies the name of one subdirectory into `sub` when there is one.
bool ClearFilesOf(int dir, char (&sub)[NAME_MAX + 1]) {
  alignas(LinuxDirent64) char buf[4096];
  bool found = false;
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += entry->d_reclen;
      if (IsDotOrDotDot(entry->d_name)) continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (!is_dir && ::unlinkat(dir, entry->d_name, 0) != 0 && errno == EISDIR) is_dir = true;
      if (is_dir && !found && std::strlen(entry->d_name) <= NAME_MAX) {
        std::strcpy(sub, entry->d_name);
        found = true;
      }
    }
  }
  return found;
}

}  // namespace

int TrackTemp(const std::string& path, RemoveKind kind) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  SignalBlock block;
  for (int i = 0; i < kMaxTrackedPaths; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kWriting)) continue;
    slots[i].kind = kind;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kLive);
    return i;
  }
  return -1;
}

void UntrackTemp(int slot) {
  if (slot < 0 || slot >= kMaxTrackedPaths) return;
  SignalBlock block;
  slots[slot].state.store(kFree);
}

int TrackedCount() {
  int count = 0;
  for (const Slot& slot : slots) count += slot.state.load() == kLive;
  return count;
}

void RemoveTrackedNow() {
  for (Slot& slot : slots) {
    if (slot.state.load() != kLive) continue;
    if (slot.kind == RemoveKind::File) {
      ::unlink(slot.path);
    } else {
      RemoveTreeNow(slot.path);
    }
  }
}

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

// Each round walks down from `path` to a directory without subdirectories,
// removing the files met on the way, then removes that directory; the round
// that finds `path` itself without subdirectories removes it and ends. Every
// round removes one directory or gives up, so the walk ends.
void RemoveTreeNow(const char* path) {
  const int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (;;) {
    int dir = ::open(path, kOpenDir);
    if (dir < 0) {
      if (errno == ENOTDIR || errno == ELOOP) ::unlink(path);
      return;
    }
    int parent = -1;
    char name[NAME_MAX + 1] = {};  // the name of `dir` inside `parent`
    char sub[NAME_MAX + 1];
    bool stuck = false;
    while (ClearFilesOf(dir, sub)) {
      int child = ::openat(dir, sub, kOpenDir);
      if (child < 0) {
        stuck = true;
        break;
      }
      if (parent >= 0) ::close(parent);
      parent = dir;
      dir = child;
      std::strcpy(name, sub);
    }
    ::close(dir);
    if (stuck) {
      if (parent >= 0) ::close(parent);
      return;
    }
    if (parent < 0) {
      ::rmdir(path);
      return;
    }
    const int removed = ::unlinkat(parent, name, AT_REMOVEDIR);
    ::close(parent);
    if (removed != 0) return;
  }
}

}  // namespace platform::fs
