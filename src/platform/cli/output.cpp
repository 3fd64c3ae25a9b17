/*
 * Collects bytes in a fixed buffer and hands them to the descriptor in Drain, which runs on a full
 * buffer, a line break in kLines mode, a stream flush and Flush. The first errno stays in error_
 * and makes later writes fail at once.
 */
#include "platform/cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/fs/fs.h"

namespace platform::cli {

// Loops because write may take only part of the data. On failure the rest is dropped: used_
// becomes 0 either way.
bool FdOutput::Drain() {
  size_t done = 0;
  while (error_ == 0 && done < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that returns zero sets no errno, so EIO is recorded to end the loop.
      error_ = n < 0 ? errno : EIO;
    }
  }
  used_ = 0;
  return error_ == 0;
}

Status FdOutput::Flush() {
  if (!Drain()) return fs::SystemError("write", "standard output", error_);
  return Ok();
}

// No put area is set, so single characters come here too.
FdOutput::int_type FdOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize FdOutput::xsputn(const char* data, std::streamsize size) {
  if (error_ != 0) return 0;
  std::string_view rest(data, static_cast<size_t>(size));
  while (!rest.empty()) {
    const size_t room = buffer_.size() - used_;
    const size_t n = rest.size() < room ? rest.size() : room;
    std::memcpy(buffer_.data() + used_, rest.data(), n);
    used_ += n;
    rest.remove_prefix(n);
    if (used_ == buffer_.size() && !Drain()) return 0;
  }
  if (buffering_ == Buffering::kLines &&
      std::string_view(data, static_cast<size_t>(size)).find('\n') != std::string_view::npos &&
      !Drain()) {
    return 0;
  }
  return size;
}

int FdOutput::sync() { return Drain() ? 0 : -1; }

}  // namespace platform::cli
