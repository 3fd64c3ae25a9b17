/*
 * Wraps the platform library's file and random calls and the system clock in stateless functions,
 * whose failures come back to the caller as results.
 */
#include "devserver/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"

namespace devserver {

bool IsSafeName(std::string_view name) {
  // The length 3 keeps the NUL in the set; without it the literal would end there.
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

platform::Result<std::string> ReadFile(const std::string& path) {
  // O_NOFOLLOW fails the open only when the last path element is a link; links in parent
  // directories are followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return platform::fs::SystemError("open", path, errno);
  platform::fs::UniqueFd owned(fd);
  return platform::fs::ReadAll(owned.get());
}

platform::Status WriteFile(const std::string& path, std::string_view data) {
  return platform::fs::AtomicReplace(path, data, 0600);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a negative char would index before the table; the byte 0xe9 gives "e9".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

platform::Result<std::string> RandomHex(size_t count) {
  auto bytes = platform::crypto::RandomBytes(count);
  if (!bytes) return bytes.error();
  return Hex(*bytes);
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace devserver
