// Helpers shared by the service-access unit tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/log/log.h"
#include "tests/support/process.h"

namespace cmd::rest::testing {

// Sends the logger's lines to a file at debug level while alive.
class LogCapture {
 public:
  LogCapture() : path_(dir_.path() + "/log") {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::log::SetOutput(fd_);
    platform::log::SetFormat(platform::log::Format::Text);
    platform::log::SetLevel(platform::log::Level::Trace);
  }
  // The logger is pointed back at standard error before the file is closed, so it never holds a
  // closed descriptor. Level Info and descriptor 2 are fixed values, not the settings found at
  // construction; the format stays Text.
  ~LogCapture() {
    platform::log::SetLevel(platform::log::Level::Info);
    platform::log::SetOutput(2);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Reads through a second descriptor, so the writer's position stays put and a test can call this
  // repeatedly between log lines.
  std::string Text() const {
    std::string out;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }

 private:
  // Must stay declared before path_, whose initializer uses it.
  testsupport::ScratchDir dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace cmd::rest::testing
