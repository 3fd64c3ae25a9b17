/*
 * Runs FdOutput over real descriptors: a pipe shows when bytes leave the buffer, and /dev/full
 * makes a write fail with ENOSPC.
 */
#include "platform/cli/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace platform::cli {
namespace {

// What a pipe holds now (its read end is non-blocking).
std::string Drained(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

TEST(FdOutputTest, LinesShowAtEachBreakOrEverythingAtTheFlush) {
  for (const auto buffering : {FdOutput::Buffering::kLines, FdOutput::Buffering::kFull}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    {
      FdOutput buffer(fds[1], buffering);
      std::ostream out(&buffer);
      out << "one\ntw";
      // A line break sends the whole buffer, so the "tw" after it shows too.
      EXPECT_EQ(Drained(fds[0]), buffering == FdOutput::Buffering::kLines ? "one\ntw" : "");
      // Longer than two 8192-byte buffers: kFull writes twice on its own, and Flush sends the last
      // 3624 of 20008 bytes.
      out << "o\n" << std::string(20000, 'x');
      EXPECT_TRUE(buffer.Flush().ok());
      EXPECT_TRUE(out.good());
    }
    const std::string all = "one\ntwo\n" + std::string(20000, 'x');
    if (buffering == FdOutput::Buffering::kFull) {
      EXPECT_EQ(Drained(fds[0]), all);
    } else {
      // The first six bytes, "one\ntw", were already read above.
      EXPECT_EQ(Drained(fds[0]).size(), all.size() - 6);
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST(FdOutputTest, AFailureToWriteIsKeptAndReported) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdOutput buffer(fd, FdOutput::Buffering::kFull);
  std::ostream out(&buffer);
  out << "lost\n";
  EXPECT_TRUE(out.good());  // still in the buffer
  // The flush calls sync, whose -1 makes the stream set badbit.
  out << std::flush;
  EXPECT_TRUE(out.bad());
  // Nothing is left to write, yet the kept error is returned again.
  const Status flushed = buffer.Flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.error().message(), "write standard output: no space left on device");
  EXPECT_EQ(buffer.error(), ENOSPC);
  ::close(fd);
}

}  // namespace
}  // namespace platform::cli
