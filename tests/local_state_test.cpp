// End-to-end tests of the built binary against hostile or unlucky local state:
// things planted at the token cache and lock paths by the user or by another
// user, and signals or a closed output that end a run while its temporary
// files exist. Files of "another user" are made by giving them to the
// unprivileged user `nobody`, which needs root; those cases are skipped,
// saying so, otherwise.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

namespace fsys = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::RunResult;

constexpr char kCacheName[] = "vedorez_0123456789";
constexpr char kToken[] = "tok-local-state-4b9e";
// How long a run may take here: ample for a run that fails at once, and half
// the 60 s that a held lock used to cost.
constexpr int kFastSeconds = 30;

// The uid files of "another user" get, or -1 when this process may not give
// files away.
uid_t OtherUid() {
  if (::geteuid() != 0) return static_cast<uid_t>(-1);
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

class LocalStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(
        provider_, testsupport::TokenGrant().Token(kToken).Type("").CountIn(tokens_issued_));
    provider_.Start();
    service_.Get("/api/projects", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[\"p1\"]", "application/json");
    });
    service_.Put("/api/projects/p1/upload", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    service_.Get("/api/users/current", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"id\":\"u1\"}", "application/json");
    });
    service_.Post("/api/workspace/upload/u1/p1/data.bin",
                  [](const httplib::Request&, httplib::Response& res) {
                    res.set_content("{}", "application/json");
                  });
    service_.Get("/files/data.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'd'), "application/octet-stream");
    });
    service_.Start();
    Configure(service_.url() + "/api");
  }

  // The token cache goes too: it keeps the base URL it was first written with.
  void Configure(const std::string& base_url) {
    env_.WriteStandardConfig(provider_.url() + "/oauth", base_url);
    fsys::remove(CachePath());
  }
  std::string CachePath() const { return env_.tmp() + "/" + kCacheName; }
  std::string LockPath() const { return CachePath() + ".lock"; }

  RunResult Vedorez(const std::vector<std::string>& args, testsupport::RunOptions options = {}) {
    options.env = env_.Env();
    options.cwd = env_.work();
    options.timeout_seconds = kFastSeconds;
    return testsupport::Run(testsupport::VedorezBin(), args, options);
  }

  // TMPDIR holds at most the token cache and its lock.
  void ExpectNothingLeft() const {
    EXPECT_THAT(env_.TmpLeft(kCacheName), IsEmpty()) << "left in TMPDIR";
  }

  testsupport::CliEnv env_;
  testsupport::LoopbackServer provider_;
  testsupport::LoopbackServer service_;
  std::atomic<int> tokens_issued_{0};
};

// ---- The token cache and its lock ------------------------------------------

// Whatever is planted at either path, a run neither reads it nor waits on it:
// it fails at once naming the path and saying what to do, asks for no token
// and sends nothing to the service, and the planted thing stays as it was.
TEST_F(LocalStateTest, UntrustedCacheOrLockFailsAtOnceNamingThePath) {
  const uid_t other = OtherUid();
  struct Case {
    const char* name;
    bool needs_other_user;
    std::function<void()> plant;
    std::string path;  // the path the error names
    std::string reason;
    bool yours = false;  // a regular file of the user's own, which logout removes
  };
  auto give_away = [other](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), other, other), 0) << path;
  };
  auto write_cache = [this](size_t size, mode_t mode) {
    std::ofstream(CachePath(), std::ios::binary) << std::string(size, 'x');
    ASSERT_EQ(::chmod(CachePath().c_str(), mode), 0);
  };
  const std::string belongs = "belongs to another user; set TMPDIR to a directory of your own";
  const std::vector<Case> cases = {
      {"fifo", false, [&] { ASSERT_EQ(::mkfifo(CachePath().c_str(), 0600), 0); }, CachePath(),
       "is a FIFO, not a regular file; remove it"},
      {"link to /dev/zero", false,
       [&] { ASSERT_EQ(::symlink("/dev/zero", CachePath().c_str()), 0); }, CachePath(),
       "is a symbolic link, not a regular file; remove it"},
      {"directory", false, [&] { fsys::create_directory(CachePath()); }, CachePath(),
       "is a directory, not a regular file; remove it"},
      {"open to others", false, [&] { write_cache(100, 0644); }, CachePath(),
       "is open to other users (mode 0644); remove it", true},
      {"too large", false, [&] { write_cache(64 * 1024 + 1, 0600); }, CachePath(),
       "is larger than 64 KiB; remove it", true},
      {"lock fifo", false, [&] { ASSERT_EQ(::mkfifo(LockPath().c_str(), 0600), 0); }, LockPath(),
       "is a FIFO, not a regular file; remove it"},
      {"foreign fifo", true,
       [&] {
         ASSERT_EQ(::mkfifo(CachePath().c_str(), 0666), 0);
         give_away(CachePath());
       },
       CachePath(), belongs},
      {"foreign link", true,
       [&] {
         ASSERT_EQ(::symlink("/dev/zero", CachePath().c_str()), 0);
         give_away(CachePath());
       },
       CachePath(), belongs},
      {"foreign lock", true,
       [&] {
         std::ofstream(LockPath()) << "";
         give_away(LockPath());
       },
       LockPath(), belongs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_other_user && other == static_cast<uid_t>(-1)) {
      std::cout << "[  SKIPPED ] " << c.name
                << ": files of another user need root (to give them to nobody)\n";
      continue;
    }
    for (const std::string& name : env_.TmpEntries()) fsys::remove_all(env_.tmp() + "/" + name);
    c.plant();
    struct stat before {};
    ASSERT_EQ(::lstat(c.path.c_str(), &before), 0);
    // A planted lock file is held the whole time, as by another user's run.
    int held = -1;
    if (fsys::is_regular_file(fsys::symlink_status(LockPath()))) {
      held = ::open(LockPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"project", "list"}, {"auth", "renew"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      RunResult r = Vedorez(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr("Error: " +
                                   std::string(c.path.ends_with(".lock") ? "token cache lock "
                                                                         : "token cache ") +
                                   c.path + " " + c.reason));
      EXPECT_THAT(r.out, IsEmpty());
    }
    // Logout removes nothing that is not the user's own regular file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"auth", "logout"}, {"auth", "logout", "--all"}}) {
      if (c.yours) break;
      SCOPED_TRACE(args.back());
      RunResult r = Vedorez(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.path + " " + c.reason));
      EXPECT_THAT(r.out, IsEmpty());
    }
    if (held >= 0) ::close(held);
    EXPECT_EQ(tokens_issued_.load(), 0);
    EXPECT_EQ(service_.requests().size(), 0u);
    struct stat after {};
    ASSERT_EQ(::lstat(c.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    if (c.yours) {
      RunResult r = Vedorez({"auth", "logout"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(fsys::exists(fsys::symlink_status(c.path)));
    }
  }
}

// A cache sealed with a client secret shared inside a team and left by
// another user names a service of that user's choosing: it is refused, and
// nothing, token or request, goes to that service.
TEST_F(LocalStateTest, AnotherUsersSealedCacheIsNeverUsed) {
  const uid_t other = OtherUid();
  if (other == static_cast<uid_t>(-1)) {
    GTEST_SKIP() << "files of another user need root (to give them to nobody)";
  }
  testsupport::LoopbackServer planted;
  planted.Get("/api/projects", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[\"planted\"]", "application/json");
  });
  planted.Start();
  Configure(planted.url() + "/api");
  RunResult written = Vedorez({"project", "list"});  // the other user's run, in effect
  ASSERT_EQ(written.status, 0) << written.err;
  planted.ClearRequests();
  ASSERT_EQ(::chown(CachePath().c_str(), other, other), 0);
  ASSERT_EQ(::chown(LockPath().c_str(), other, other), 0);

  env_.WriteStandardConfig(provider_.url() + "/oauth", service_.url() + "/api");
  RunResult r = Vedorez({"project", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: token cache " + CachePath() +
                               " belongs to another user; set TMPDIR to a directory of your own"));
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(planted.requests().size(), 0u);
  EXPECT_EQ(service_.requests().size(), 0u);
}

// ---- Temporary files at a signal or a closed output ------------------------

// A GET of a download gets its headers and the first 64 KiB of a far longer
// body; anything else gets no answer at all.
const std::string kStalledDownload =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
    "Content-Length: 100000000\r\n\r\n" +
    std::string(64 * 1024, 'p');

// The three commands that make temporary files, each with the moment at which
// all of them exist.
struct TempCase {
  const char* name;
  std::vector<std::string> args;  // "{url}" stands for the server's URL
  std::vector<std::string> temp_prefixes;
};

const TempCase kTempCases[] = {
    {"import --dir", {"project", "import", "p1", "--dir", "flows"}, {"nimb-flows-"}},
    {"import-template",
     {"project", "import-template", "p1", "--dir", "tmpl", "--var", "{\"flowVar01\":\"v\"}"},
     {"nimb-tmpl-", "vedorez-template-"}},
    {"upload from a URL",
     {"project", "upload", "p1", "-f", "{url}/files/data.bin"},
     {"vedorez-download-"}},
};

class TempFilesTest : public LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    WriteWork("flows/a.yaml", "a: 1\n");
    WriteWork("flows/sub/b.sh", "echo b\n");
    WriteWork("tmpl/jobs/a.yaml.tmpl", "name: {{.FlowVar01}}\n");
    WriteWork("tmpl/b.yaml.tmpl", "b: {{.FlowVar01}}\n");
  }
  void WriteWork(const std::string& relative, const std::string& content) const {
    fsys::path p = fsys::path(env_.work()) / relative;
    fsys::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  static std::vector<std::string> Args(const TempCase& c, const std::string& url) {
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (size_t at = a.find("{url}"); at != std::string::npos) a.replace(at, 5, url);
      args.push_back(a);
    }
    return args;
  }
  // Each prefix names an entry of TMPDIR; a directory among them holds a
  // non-empty file somewhere below it (a download under way).
  bool AllTempFilesExist(const TempCase& c) const {
    for (const std::string& prefix : c.temp_prefixes) {
      bool found = false;
      for (const std::string& name : env_.TmpEntries()) {
        if (!name.starts_with(prefix)) continue;
        const std::string path = env_.tmp() + "/" + name;
        std::error_code ec;
        if (!fsys::is_directory(path, ec)) {
          found = true;
          continue;
        }
        for (auto it = fsys::recursive_directory_iterator(path, ec);
             !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
          if (it->is_regular_file(ec) && it->file_size(ec) > 0) found = true;
        }
      }
      if (!found) return false;
    }
    return true;
  }
};

// SIGINT and SIGTERM while the archive is being sent or the download is
// arriving: the run ends by that signal and leaves nothing in TMPDIR.
TEST_F(TempFilesTest, SignalMidTransferLeavesNothing) {
  for (const TempCase& c : kTempCases) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(c.name) + " " + strsignal(sig));
      const bool download = c.args[1] == "upload";
      testsupport::ScriptedServer stalling(download ? kStalledDownload : "",
                                           testsupport::ScriptedServer::After::kHold);
      Configure((download ? service_.url() : stalling.url()) + "/api");
      testsupport::RunOptions options;
      options.interrupt_signal = sig;
      options.interrupt_when = [&] { return stalling.requests() > 0 && AllTempFilesExist(c); };
      RunResult r = Vedorez(Args(c, stalling.url()), options);
      EXPECT_EQ(r.status, 128 + sig) << r.err;
      EXPECT_THAT(r.out, IsEmpty());
      ExpectNothingLeft();
    }
  }
}

// A closed standard output (`vedorez ... | head -0`): the success line is the
// first write there; the run ends by SIGPIPE after its work is done and
// leaves nothing in TMPDIR.
TEST_F(TempFilesTest, ClosedOutputLeavesNothing) {
  for (const TempCase& c : kTempCases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    testsupport::RunOptions options;
    options.stdout_closed = true;
    RunResult r = Vedorez(Args(c, service_.url()), options);
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Error:")));
    const auto requests = service_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(requests.back().method, ::testing::AnyOf("PUT", "POST"));
    ExpectNothingLeft();
  }
}

}  // namespace
