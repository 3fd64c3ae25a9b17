// Standard output as a command's results reach it: a stream buffer over a
// file descriptor that keeps the first failure to write, so that results
// lost to a full disk or a closed file end the command with an error rather
// than with success.
#pragma once

#include <array>
#include <streambuf>

#include "platform/base/result.h"

namespace platform::cli {

// Line-buffered on a terminal (what is written shows at each line break),
// else buffered until full or flushed. After a failure nothing more is
// written and the stream reports it (badbit).
class FdOutput : public std::streambuf {
 public:
  enum class Buffering { kLines, kFull };
  FdOutput(int fd, Buffering buffering) : fd_(fd), buffering_(buffering) {}
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  ~FdOutput() override { (void)Flush(); }

  // Writes what is buffered. Fails with the first failure to write ever met,
  // naming "standard output" (`error()` is its errno).
  Status Flush();
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  Buffering buffering_;
  int error_ = 0;
  std::array<char, 8192> buffer_{};
  size_t used_ = 0;
};

}  // namespace platform::cli
