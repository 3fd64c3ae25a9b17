/*
 * Runs a child process with its three standard streams on pipes, and holds the small helpers the
 * tests need around that. Run builds the child's environment and arguments, forks, then one poll
 * loop feeds input, gathers both outputs, sends the interrupt and enforces the time-out until both
 * outputs have ended; only then is the child reaped. Serving all pipes from one loop keeps a child
 * that fills one of them from blocking while the test waits on another. EndChild stops a child
 * started elsewhere, and ScratchDir owns a directory tree for its lifetime.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// A variable set to the empty string counts as unset, so the fallback is used for it too.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  bool has_path = false;
  for (const auto& [k, v] : options.env) {
    env_strings.push_back(k + "=" + v);
    has_path = has_path || k == "PATH";
  }
  // An `env` of only HOME gives the child HOME and the test's own PATH, or /usr/bin:/bin when the
  // test has none.
  if (!has_path) env_strings.push_back("PATH=" + EnvOr("PATH", "/usr/bin:/bin"));
  // The pointers lead into env_strings, which must not grow or change from here until execve. The
  // same holds for argv and argv_strings.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The copies made by dup2 don't carry O_CLOEXEC, so 0, 1 and 2 survive execve while the
    // original pipe ends close by themselves.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Status 126 means the working directory could not be entered, 127 that the program could not
    // be started.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Signals as a shell hands them on: none blocked, SIGPIPE at its default
    // (the test process may block or ignore them for its own threads).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: with a writing end still open here, the
  // reads below would never see end of file and the loop would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  SetNonBlocking(in_pipe[1]);
  SetNonBlocking(out_pipe[0]);
  SetNonBlocking(err_pipe[0]);

  RunResult result;
  size_t written = 0;
  // With nothing to send, closing at once gives the child end of input instead of a read that
  // waits.
  if (options.stdin_text.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true, killed = false;
  if (options.stdout_closed) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
    out_open = false;
  }
  bool interrupt_pending = static_cast<bool>(options.interrupt_when);
  char buf[65536];
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The kill is sent once, and the loop then goes on so that output already in the pipes is
    // still collected.
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    // The wait is the shorter of the time left and `wake`: with 45000 ms left it is 1000, or 20
    // while an interrupt is pending, and with 300 ms left it is 300. Past the deadline it is 100.
    const decltype(left) wake = interrupt_pending ? 20 : 1000;
    poll(fds, n, left > 0 ? static_cast<int>(std::min(left, wake)) : 100);
    if (interrupt_pending && options.interrupt_when()) {
      kill(pid, options.interrupt_signal);
      interrupt_pending = false;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = write(in_pipe[1], options.stdin_text.data() + written,
                          options.stdin_text.size() - written);
        // A write may take only part of the text, so `written` marks where the next one starts.
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.stdin_text.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      // A read of 0 is end of file and closes that stream's part of the loop; EAGAIN and EINTR
      // leave it open for another round.
      if (r > 0) {
        (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (fds[i].fd == out_pipe[0])
          out_open = false;
        else
          err_open = false;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed at the time-out gives 128 + 9 = 137, one ended by SIGPIPE 128 + 13 = 141.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Polls every 50 ms, up to 100 times, which makes the 5 s. The last round follows with SIGKILL and
// a blocking waitpid, so the child is reaped there and `status` is filled in.
int EndChild(pid_t pid, int signal) {
  kill(pid, signal);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (i == 99) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  return status;
}

std::string VedorezBin() { return EnvOr("VEDOREZ_BIN", VEDOREZ_DEFAULT_BIN); }
std::string DevserverBin() { return EnvOr("NIMB_DEVSERVER_BIN", NIMB_DEVSERVER_DEFAULT_BIN); }
std::string SourceDir() { return VEDOREZ_SOURCE_DIR; }

ScratchDir::ScratchDir() {
  std::string base = EnvOr("TMPDIR", "/tmp") + "/vedorez-test-XXXXXX";
  // mkdtemp replaces the X's inside `base` itself, so afterwards it holds the real name.
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Make everything writable first so read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The mode is changed before increment opens the directory, so one without read permission can
    // still be entered. Links are passed over because chmod follows them and would alter a target
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

// An existing file is overwritten. `relative` must not start with a slash, since joining an
// absolute path drops the scratch directory.
std::string ScratchDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

}  // namespace testsupport
