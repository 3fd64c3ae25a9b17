// File-system services: owned descriptors, creation without following links,
// exclusive temporary files, private temporary directories removed by a
// guard (and at a signal: cleanup.h), atomic replacement.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/fs/cleanup.h"

namespace platform::fs {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports a failure to close.
  Status Close();

 private:
  int fd_ = -1;
};

// The system temporary directory: TMPDIR when set and not empty, else /tmp.
std::string TempDir();

// Opens for writing, creating with `mode` (less the umask) or truncating; a
// symbolic link at `path` makes it fail. Errors name the path.
Result<UniqueFd> CreateNoFollow(const std::string& path, mode_t mode);
Result<UniqueFd> OpenRead(const std::string& path);
Status WriteAll(int fd, std::string_view data);
Result<std::string> ReadAll(int fd);
// Reads to the end, but no more than `limit` + 1 bytes, so that a caller
// can tell a text over `limit` without holding more of it.
Result<std::string> ReadAll(int fd, size_t limit);

// A descriptor open for reading with what fstat says of it.
struct OpenedFile {
  UniqueFd fd;
  struct stat info {};
};

// Opens `path` for reading (a symbolic link is followed) when it leads to a
// regular file or a directory, the only things the program reads by walking
// a tree. Anything else (a FIFO, socket or device) gives no file and no
// error, and is never opened in a way that can block: the type is checked
// before opening, the open is non-blocking, and the descriptor's type is
// checked again, so that a swap in between is caught. `kind` then says what
// it was (see KindName). Errors name the path.
Result<std::optional<OpenedFile>> OpenFileOrDir(const std::string& path, mode_t* kind = nullptr);

// What a mode's file type is called in messages: "named pipe", "socket",
// "character device", "block device", "symbolic link", "directory",
// "regular file" or "file of unknown type".
std::string_view KindName(mode_t mode);

// Removes a file (or, for directories, a whole tree) when it goes out of
// scope; failures are not reported. While it holds a path, the path is also
// recorded for the signal handler (cleanup.h).
class RemoveGuard {
 public:
  using Kind = RemoveKind;
  RemoveGuard() = default;
  RemoveGuard(std::string path, Kind kind);
  RemoveGuard(RemoveGuard&& other) noexcept;
  RemoveGuard& operator=(RemoveGuard&& other) noexcept;
  RemoveGuard(const RemoveGuard&) = delete;
  RemoveGuard& operator=(const RemoveGuard&) = delete;
  ~RemoveGuard();
  const std::string& path() const { return path_; }
  // Keeps the path: nothing is removed on destruction.
  void Release();
  // Removes the path now; nothing is left to do on destruction.
  void Reset();

 private:
  std::string path_;
  Kind kind_ = Kind::File;
  int slot_ = -1;  // in the signal handler's table
};

// A new temporary file; `guard` removes it unless released.
struct TempFile {
  std::string path;
  UniqueFd fd;
  RemoveGuard guard;
};
// Creates `dir`/`prefix` + nine random decimal digits + `suffix`, new and
// exclusive with mode 0600; other digits are drawn while the name is taken.
// An empty `dir` means TempDir(). The file is recorded for the signal handler
// from the moment it exists.
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix);
// Creates a new private directory (mode 0700) inside `parent` (TempDir() when
// empty), named `prefix` + nine random decimal digits. The guard returned
// holds its path and removes it with everything in it.
Result<RemoveGuard> MakePrivateDir(const std::string& parent, std::string_view prefix);
// Creates a directory and its missing parents with `mode` (less the umask).
Status MakeDirs(const std::string& path, mode_t mode);

// Writes `data` to a new file with `mode` made exclusively beside `path`, then
// renames it over `path`, so readers see the old or the new file, never half.
// A symbolic link at `path` is replaced, not followed. Nothing is left beside
// `path` on failure.
Status AtomicReplace(const std::string& path, std::string_view data, mode_t mode);

// The system's text for errno, prefixed the usual way: "open <path>: <reason>".
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace platform::fs
