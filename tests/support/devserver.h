// A nimb-devserver child process for end-to-end tests: started with the
// given flags (on a free port, or on a chosen one to restart a server where
// it was), stopped with SIGTERM on destruction.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class DevserverProcess {
 public:
  // Runs nimb-devserver with `flags` (which should name --data-dir and the
  // client) on `port` (0: a free one), and waits for its ready line.
  // Throws when it does not start.
  explicit DevserverProcess(const std::vector<std::string>& flags, int port = 0);
  ~DevserverProcess();
  DevserverProcess(const DevserverProcess&) = delete;
  DevserverProcess& operator=(const DevserverProcess&) = delete;

  void Stop();
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
