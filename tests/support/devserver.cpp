/*
 * Forks and runs the server binary with its standard output on a pipe, reads until a newline
 * comes, and takes the port from the text after the last colon. Stop and Kill both reap the child
 * and set pid_ to -1, so whichever ends it first fixes the status and later calls change nothing.
 */
#include "tests/support/devserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/process.h"

namespace testsupport {

DevserverProcess::DevserverProcess(const std::vector<std::string>& flags, int port,
                                   const std::string& log_path) {
  std::vector<std::string> args = {DevserverBin(), "--port", std::to_string(port)};
  args.insert(args.end(), flags.begin(), flags.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server outlives a crashed test
    dup2(out[1], 1);
    int err = log_path.empty() ? open("/dev/null", O_WRONLY)
                               : open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) dup2(err, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The child must hold the last write end: if it dies early, read returns 0 and the loop ends at
  // once instead of waiting out the 15 seconds.
  close(out[1]);
  std::string& ready = ready_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (ready.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    ready.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  size_t colon = ready.rfind(':');
  if (ready.find('\n') == std::string::npos || colon == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child is ended here.
    Stop();
    throw std::runtime_error("nimb-devserver gave no ready line: " + ready);
  }
  port_ = std::stoi(ready.substr(colon + 1));
}

DevserverProcess::~DevserverProcess() { Stop(); }

int DevserverProcess::Stop() {
  if (pid_ <= 0) return status_;
  const int status = EndChild(pid_, SIGTERM);
  pid_ = -1;
  // As shells report it: a server that dies of SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void DevserverProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  status_ = 128 + SIGKILL;
}

std::string DevserverProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace testsupport
