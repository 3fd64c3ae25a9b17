// End-to-end tests of the transfer progress bar: drawn on stderr when stderr
// is a terminal, absent otherwise, never on stdout.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/support/loopback.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::CliEnv;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::RunResult;

// Runs `program` in `cwd` with stderr on a fresh pseudo-terminal and stdout
// on a pipe; `err` holds what the terminal showed. Killed after 60 s.
RunResult RunWithTerminalStderr(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const std::string& cwd) {
  RunResult result;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  std::string slave_name = ::ptsname(master);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  std::vector<std::string> env_texts;
  for (const auto& [k, v] : env) env_texts.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    int null = ::open("/dev/null", O_RDONLY);
    if (slave < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(slave, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Keeps the terminal open until the child is done so reads never see a hang-up early.
  int keep = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool out_open = true;
  bool exited = false;
  int status = 0;
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {out_open ? out[0] : -1, POLLIN, 0}};
    ::poll(fds, 2, 50);
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) result.err.append(buf, static_cast<size_t>(n));
    }
    if (out_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) result.out.append(buf, static_cast<size_t>(n));
      if (n <= 0) out_open = false;
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited && !out_open) break;
  }
  // The terminal hands on what the child wrote a little later: read until it
  // has been quiet for 200 ms.
  for (int i = 0; i < 100; ++i) {
    pollfd fd = {master, POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0 || !(fd.revents & POLLIN)) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    result.err.append(buf, static_cast<size_t>(n));
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "timed out";
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(keep);
  ::close(out[0]);
  ::close(master);
  return result;
}

const std::string kBig(3 << 20, 'x');

class ProgressCli : public testing::Test {
 protected:
  void SetUp() override {
    api_.Post("/token", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"access_token":"tok-1","token_type":"bearer","expires_in":3600})",
                      "application/json");
    });
    api_.Get("/api/users/current", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"u1","roles":["user"]})", "application/json");
    });
    api_.Post("/api/workspace/upload/(.*)", [](const httplib::Request&, httplib::Response&) {});
    api_.Start();
    files_.Get("/files/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.matches[1] == "big.bin" ? kBig : "small", "application/octet-stream");
    });
    files_.Start();
    env_.WriteStandardConfig(api_.url() + "/oauth", api_.url() + "/api");
    std::ofstream(env_.work() + "/data.bin", std::ios::binary) << kBig;
    std::ofstream(env_.work() + "/small.bin", std::ios::binary) << "small";
  }

  // Upload bodies the service received.
  std::vector<std::string> UploadBodies() const {
    std::vector<std::string> bodies;
    for (const RecordedRequest& r : api_.requests()) {
      if (r.target.rfind("/api/workspace/upload/", 0) == 0) bodies.push_back(r.body);
    }
    return bodies;
  }

  RunResult OnTerminal(const std::vector<std::string>& args) const {
    return RunWithTerminalStderr(testsupport::VedorezBin(), args, env_.Env(), env_.work());
  }

  LoopbackServer api_;
  LoopbackServer files_;
  CliEnv env_;
};

TEST_F(ProgressCli, UploadShowsABarOnTerminalAndNothingOnAPipe) {
  const std::vector<std::string> args{"project", "upload", "p1", "-f", "data.bin"};
  RunResult tty = OnTerminal(args);
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_EQ(tty.out, "data.bin uploaded to p1\n");
  EXPECT_THAT(tty.err, HasSubstr("\rupload data.bin  "));
  EXPECT_THAT(tty.err, HasSubstr("3.0 MiB / 3.0 MiB  "));
  EXPECT_THAT(tty.err, HasSubstr(" left"));
  // The line is ended (the terminal shows "\n" as "\r\n").
  EXPECT_THAT(tty.err, testing::EndsWith("\n"));

  RunResult piped = env_.Vedorez(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, tty.out);
  EXPECT_EQ(piped.err, "");

  // The same file went up both times.
  std::vector<std::string> bodies = UploadBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].size(), bodies[1].size());
  EXPECT_THAT(bodies[0], HasSubstr(kBig));
}

TEST_F(ProgressCli, SmallUploadDrawsNothing) {
  RunResult tty = OnTerminal({"project", "upload", "p1", "-f", "small.bin"});
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_EQ(tty.out, "small.bin uploaded to p1\n");
  EXPECT_EQ(tty.err, "");
}

TEST_F(ProgressCli, DownloadFromURLShowsItsOwnBar) {
  RunResult tty = OnTerminal({"project", "upload", "p1", "-f", files_.url() + "/files/big.bin"});
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_THAT(tty.out, HasSubstr("big.bin uploaded to p1\n"));
  EXPECT_THAT(tty.out, Not(HasSubstr("MiB")));
  EXPECT_THAT(tty.err, HasSubstr("\rdownload big.bin  "));
  EXPECT_THAT(tty.err, HasSubstr("3.0 MiB / 3.0 MiB"));
  EXPECT_THAT(tty.err, HasSubstr("\rupload big.bin  "));
}

}  // namespace
