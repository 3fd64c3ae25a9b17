// Runs the built binaries as child processes for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  // The child's whole environment (nothing is inherited but PATH, unless set here).
  std::map<std::string, std::string> env;
  std::string cwd;  // empty: the test's working directory
  std::string stdin_text;
  int timeout_seconds = 60;  // the child is killed past this
  // When set, the child gets one SIGINT (as from Ctrl-C) as soon as this
  // returns true; it is asked at least every 20 ms.
  std::function<bool()> interrupt_when;
  int interrupt_signal = SIGINT;  // the signal that interrupt_when sends
  // The child's standard output is a pipe whose reading end is closed from the
  // start (as in `vedorez ... | head -0`): its first write there meets SIGPIPE.
  bool stdout_closed = false;
};

// Runs `program` with `args`; output captured in full.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options);

// Sends `signal` to the child `pid` and reaps it, killing it when it has not
// ended within 5 s; returns its wait status.
int EndChild(pid_t pid, int signal);

// The built vedorez binary (VEDOREZ_BIN overrides the one of this build).
std::string VedorezBin();
// The built devserver binary (NIMB_DEVSERVER_BIN overrides the one of this build).
std::string DevserverBin();
// The source tree (for fixtures such as examples/).
std::string SourceDir();

// A fresh directory under the test's TMPDIR, removed with its contents on
// destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory (parents made), returns its path.
  std::string Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testsupport
