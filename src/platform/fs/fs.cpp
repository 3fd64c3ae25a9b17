/*
 * Wraps POSIX file calls so that descriptors and temporary paths have owners and failures come
 * back as Result or Status values with errno's text. UniqueFd owns a descriptor and RemoveGuard a
 * path; in both, a move leaves the source with nothing to close or remove. CreateTempFile and
 * MakePrivateDir draw random names until an exclusive create succeeds, and block the cleanup
 * signals until the guard has recorded the path. AtomicReplace builds on these: temporary file
 * beside the target, mode, data, sync, close, rename, and last the release of the guard.
 */
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "platform/base/ascii.h"

namespace platform::fs {
namespace {

// Attempts at a fresh random name before giving up.
constexpr int kMaxNameAttempts = 10000;

// Pads to a fixed width: 4217 becomes "000004217". The engine is per thread, so concurrent callers
// share no state.
std::string NineDigits() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> pick(0, 999999999);
  std::string digits = std::to_string(pick(engine));
  return std::string(9 - digits.size(), '0') + digits;
}

// The directory part of `path` ("." when it has none).
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Status UniqueFd::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  // Cleared before the call, so the destructor cannot close the same number again after it has
  // been reused.
  fd_ = -1;
  // After close() fails with EINTR the descriptor is gone on Linux: never retry.
  if (::close(fd) != 0) return SystemError("close", "", errno);
  return Ok();
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = ascii::ToLower(reason[0]);
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  return Error(text + ": " + reason);
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<UniqueFd> CreateNoFollow(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return SystemError("open", path, errno);
  return UniqueFd(fd);
}

Result<UniqueFd> OpenRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  return UniqueFd(fd);
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", "", errno);
    }
    // write may take only part of the data; the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// One below the maximum, because the other overload computes limit + 1, which would otherwise wrap
// to 0 and read nothing.
Result<std::string> ReadAll(int fd) { return ReadAll(fd, std::numeric_limits<size_t>::max() - 1); }

Result<std::string> ReadAll(int fd, size_t limit) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(std::min(static_cast<size_t>(st.st_size), limit + 1));
  }
  char buf[65536];
  while (out.size() <= limit) {
    // With limit 10 and 8 bytes held this asks for at most 3, so the text stops at 11 bytes,
    // enough to show that it is over the limit.
    const size_t want = std::min(sizeof buf, limit + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", "", errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

bool IsFileOrDir(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

}  // namespace

Result<std::optional<OpenedFile>> OpenFileOrDir(const std::string& path, mode_t* kind) {
  struct stat st {};
  // Reported as the open it stands for: the reasons are the same.
  if (::stat(path.c_str(), &st) != 0) return SystemError("open", path, errno);
  if (kind != nullptr) *kind = st.st_mode;
  if (!IsFileOrDir(st.st_mode)) return std::optional<OpenedFile>();
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the path since the
  // stat; O_NOCTTY keeps a terminal from becoming the controlling one.
  int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return SystemError("open", path, errno);
  OpenedFile opened{UniqueFd(raw), {}};
  if (::fstat(raw, &opened.info) != 0) return SystemError("stat", path, errno);
  if (kind != nullptr) *kind = opened.info.st_mode;
  if (!IsFileOrDir(opened.info.st_mode)) return std::optional<OpenedFile>();
  return std::optional<OpenedFile>(std::move(opened));
}

std::string_view KindName(mode_t mode) {
  if (S_ISREG(mode)) return "regular file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISLNK(mode)) return "symbolic link";
  return "file of unknown type";
}

// Members are initialised in declaration order, so path_ already holds the string when TrackTemp
// reads it. A slot of -1 only means that the signal handler does not know the path; the guard
// still removes it.
RemoveGuard::RemoveGuard(std::string path, Kind kind)
    : path_(std::move(path)), kind_(kind), slot_(TrackTemp(path_, kind)) {}

RemoveGuard::RemoveGuard(RemoveGuard&& other) noexcept
    : path_(std::move(other.path_)), kind_(other.kind_), slot_(other.slot_) {
  // A moved-from string may keep its text, and an empty path_ is what marks a guard with nothing
  // to remove.
  other.path_.clear();
  other.slot_ = -1;
}

RemoveGuard& RemoveGuard::operator=(RemoveGuard&& other) noexcept {
  if (this != &other) {
    Reset();
    path_ = std::move(other.path_);
    kind_ = other.kind_;
    slot_ = other.slot_;
    other.path_.clear();
    other.slot_ = -1;
  }
  return *this;
}

RemoveGuard::~RemoveGuard() { Reset(); }

void RemoveGuard::Release() {
  UntrackTemp(slot_);
  slot_ = -1;
  path_.clear();
}

void RemoveGuard::Reset() {
  if (path_.empty()) return;
  if (kind_ == Kind::File) {
    ::unlink(path_.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The slot is given up after the removal, so a signal that lands in between still finds the path
  // recorded.
  Release();
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix) {
  std::string base = dir.empty() ? TempDir() : dir;
  if (base.back() != '/') base += '/';
  base += prefix;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path = base + NineDigits() + std::string(suffix);
    SignalBlock block;  // a signal lands before the file exists or once it is recorded
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      RemoveGuard guard(path, RemoveGuard::Kind::File);
      return TempFile{std::move(path), UniqueFd(fd), std::move(guard)};
    }
    if (errno != EEXIST) return SystemError("open", path, errno);
  }
  return SystemError("createtemp", base + "*" + std::string(suffix), EEXIST);
}

Result<RemoveGuard> MakePrivateDir(const std::string& parent, std::string_view prefix) {
  std::string base = parent.empty() ? TempDir() : parent;
  if (base.back() != '/') base += '/';
  base += prefix;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path = base + NineDigits();
    SignalBlock block;
    if (::mkdir(path.c_str(), 0700) == 0) return RemoveGuard(path, RemoveGuard::Kind::Tree);
    if (errno != EEXIST) return SystemError("mkdir", path, errno);
  }
  return SystemError("mkdirtemp", base + "*", EEXIST);
}

// Works from the top down by recursion: for "a/b/c/" the trailing slash is dropped, "a/b" is made
// first, then "a/b/c". The recursion ends at a path that exists or at one with no parent left to
// make.
Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return SystemError("mkdir", path, ENOTDIR);
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    Status parent = MakeDirs(trimmed.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite errno.
    int err = errno;
    // Another process may have made it meanwhile.
    if (::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return SystemError("mkdir", path, err);
  }
  return Ok();
}

Status AtomicReplace(const std::string& path, std::string_view data, mode_t mode) {
  // For "conf/app.json" the name is like "conf/.app.json.000004217.tmp". Sharing the directory
  // keeps both names on one file system, which rename needs.
  Result<TempFile> temp = CreateTempFile(DirOf(path), "." + BaseOf(path) + ".", ".tmp");
  if (!temp) return temp.error();
  // Unlike the mode given to open, the one given to fchmod is not reduced by the umask.
  if ((mode & 07777) != 0600 && ::fchmod(temp->fd.get(), mode) != 0) {
    return SystemError("chmod", temp->path, errno);
  }
  // On this and the other early returns the guard inside `temp` unlinks the unfinished file.
  if (Status written = WriteAll(temp->fd.get(), data); !written) return written;
  // The data must reach the disk before the rename does, or a crash could leave `path` naming an
  // empty or partial file.
  if (::fsync(temp->fd.get()) != 0) return SystemError("sync", temp->path, errno);
  if (Status closed = temp->fd.Close(); !closed) return closed;
  if (::rename(temp->path.c_str(), path.c_str()) != 0) {
    return SystemError("rename", temp->path + " " + path, errno);
  }
  temp->guard.Release();  // the file now lives at `path`
  return Ok();
}

}  // namespace platform::fs
