#include "cmd/rest/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace cmd::rest {
namespace {

using platform::Error;
using platform::fs::UniqueFd;

enum class Kind { Cache, Lock };

std::string_view nameOf(Kind kind) {
  return kind == Kind::Cache ? "token cache" : "token cache lock";
}

// "a FIFO", "a directory", ... for what is not a regular file.
std::string_view typeOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Why the file described by `st` is not this user's own regular file, if
// it is not.
std::optional<Error> notOwn(Kind kind, const std::string& path, const struct stat& st) {
  const std::string head = std::string(nameOf(kind)) + " " + path;
  if (st.st_uid != ::geteuid()) {
    return Error(head + " belongs to another user; set TMPDIR to a directory of your own");
  }
  if (!S_ISREG(st.st_mode)) {
    return Error(head + " is " + std::string(typeOf(st.st_mode)) +
                 ", not a regular file; remove it");
  }
  return std::nullopt;
}

// Why the file described by `st` must not be used, if it must not.
std::optional<Error> distrust(Kind kind, const std::string& path, const struct stat& st) {
  if (auto bad = notOwn(kind, path, st)) return bad;
  if (kind == Kind::Lock) return std::nullopt;
  const std::string head = std::string(nameOf(kind)) + " " + path;
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error(head + " is open to other users (mode " + mode + "); remove it");
  }
  if (st.st_size > kMaxCacheBytes) {
    return Error(head + " is larger than " + std::to_string(kMaxCacheBytes >> 10) +
                 " KiB; remove it");
  }
  return std::nullopt;
}

// Polls at the path first (so that nothing untrusted is even opened), opens
// it, and checks what was opened. `flags` holds O_CREAT for the writers.
platform::Result<UniqueFd> openChecked(Kind kind, const std::string& path, int flags) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (auto bad = distrust(kind, path, st)) return *bad;
  } else if (errno != ENOENT) {
    return platform::fs::SystemError("stat", path, errno);
  } else if ((flags & O_CREAT) == 0) {
    return UniqueFd();
  }
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    // Something was put there meanwhile.
    if (::lstat(path.c_str(), &st) == 0) {
      if (auto bad = distrust(kind, path, st)) return *bad;
    }
    if ((flags & O_CREAT) != 0) return UniqueFd();  // not reported
    if (err == ENOENT) return UniqueFd();
    return platform::fs::SystemError("open", path, err);
  }
  UniqueFd owned(fd);
  if (::fstat(owned.get(), &st) != 0) return platform::fs::SystemError("stat", path, errno);
  if (auto bad = distrust(kind, path, st)) return *bad;
  return owned;
}

platform::Status mayRemove(Kind kind, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return platform::Ok();
    return platform::fs::SystemError("stat", path, errno);
  }
  if (auto bad = notOwn(kind, path, st)) return *bad;
  return platform::Ok();
}

}  // namespace

platform::Status mayRemoveCache(const std::string& path) { return mayRemove(Kind::Cache, path); }

platform::Status mayRemoveCacheLock(const std::string& path) { return mayRemove(Kind::Lock, path); }

platform::Result<UniqueFd> openCache(const std::string& path) {
  return openChecked(Kind::Cache, path, O_RDONLY);
}

platform::Result<UniqueFd> emptyCache(const std::string& path) {
  auto file = openChecked(Kind::Cache, path, O_WRONLY | O_CREAT);
  if (file && file->valid()) (void)!::ftruncate(file->get(), 0);
  return file;
}

platform::Result<UniqueFd> openCacheLock(const std::string& path) {
  return openChecked(Kind::Lock, path, O_RDWR | O_CREAT);
}

}  // namespace cmd::rest
