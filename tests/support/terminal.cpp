/*
 * Runs a program with one output stream on a pseudo-terminal and the other on a pipe, so that
 * tests can see what it does when it believes a user is watching. The parent reads the master side
 * and the pipe in turn until the child has exited and the pipe has ended, or time runs out. It
 * then drains the terminal, kills a child that is still running, and turns the wait status into a
 * result.
 */
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options, TerminalOn on) {
  RunResult result;
  // O_NOCTTY keeps the test process from taking this as its controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  // Copied at once, as ptsname returns a buffer that a later call may overwrite.
  std::string slave_name = ::ptsname(master);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env_texts;
  // Unlike Run, no PATH is added: the child sees just what `options.env` holds.
  for (const auto& [k, v] : options.env) env_texts.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The other stream is 3 - terminal_fd: 2 when the terminal is on 1, and 1 when it is on 2.
  const int terminal_fd = on == TerminalOn::Stdout ? 1 : 2;

  pid_t pid = ::fork();
  if (pid == 0) {
    int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    int null = ::open("/dev/null", O_RDONLY);
    // A failure in any of these steps ends the child with 127, the working directory included,
    // where Run gives 126.
    if (slave < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(slave, terminal_fd) < 0 ||
        ::dup2(pipe_fds[1], 3 - terminal_fd) < 0 ||
        (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)) {
      ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // Keeps the terminal open until the child is done so reads never see a hang-up early.
  int keep = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::string& shown = on == TerminalOn::Stdout ? result.out : result.err;
  std::string& piped = on == TerminalOn::Stdout ? result.err : result.out;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool pipe_open = true;
  bool exited = false;
  bool interrupt_pending = static_cast<bool>(options.interrupt_when);
  int status = 0;
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    // poll ignores an entry whose descriptor is -1, which takes the finished pipe out without
    // moving the other entry.
    pollfd fds[2] = {{master, POLLIN, 0}, {pipe_open ? pipe_fds[0] : -1, POLLIN, 0}};
    ::poll(fds, 2, 20);
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) shown.append(buf, static_cast<size_t>(n));
    }
    // A pipe whose writers are gone may report POLLHUP alone. It must still be read, as the read
    // of 0 is what marks it ended.
    if (pipe_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) piped.append(buf, static_cast<size_t>(n));
      if (n <= 0) pipe_open = false;
    }
    // Asked about every 20 ms or sooner, and no more once the signal has been sent, so the child
    // is interrupted at most once.
    if (interrupt_pending && options.interrupt_when()) {
      ::kill(pid, SIGINT);
      interrupt_pending = false;
    }
    // After the child is reaped its pid must not be waited for again, hence the flag.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    // Exit alone is not enough, since the pipe can still hold output written just before it.
    if (exited && !pipe_open) break;
  }
  // The terminal hands on what the child wrote a little later: read until it
  // has been quiet for 200 ms.
  for (int i = 0; i < 100; ++i) {
    pollfd fd = {master, POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0 || !(fd.revents & POLLIN)) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  // Reached when the deadline passed first; the blocking waitpid then fills `status`, giving 128 +
  // 9 = 137 for the kill.
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(keep);
  ::close(pipe_fds[0]);
  ::close(master);
  return result;
}

}  // namespace testsupport
