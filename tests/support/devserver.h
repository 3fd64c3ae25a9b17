// A nimb-devserver child process for end-to-end tests: started with the
// given flags (on a free port, or on a chosen one to restart a server where
// it was), stopped with SIGTERM (SIGKILL past a deadline) on destruction.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class DevserverProcess {
 public:
  // Runs nimb-devserver with `flags` (which should name --data-dir and the
  // client) on `port` (0: a free one), its standard error appended to
  // `log_path` (empty: discarded), and waits for its ready line. Throws when
  // it does not start.
  explicit DevserverProcess(const std::vector<std::string>& flags, int port = 0,
                            const std::string& log_path = "");
  ~DevserverProcess();
  DevserverProcess(const DevserverProcess&) = delete;
  DevserverProcess& operator=(const DevserverProcess&) = delete;

  // Stops the process; returns its exit status (128 + signal when killed).
  int Stop();
  int port() const { return port_; }
  const std::string& ready_line() const { return ready_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int port_ = 0;
  std::string ready_;
};

}  // namespace testsupport
