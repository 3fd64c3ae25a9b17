#include "platform/stop/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/stop/stop.h"
#include "tests/support/process.h"

namespace platform::stop {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs `body` in a forked child and returns its wait status; the child ends
// with status 0 when `body` returns.
int inChild(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Sends `sig` as its own thread receiving it, which passes it on to the
// installing thread; the thread stays until the process ends or `hold` runs out.
void fromOtherThread(int sig, std::chrono::milliseconds hold) {
  std::thread worker([&] {
    ::pthread_kill(::pthread_self(), sig);
    std::this_thread::sleep_for(hold);
  });
  worker.join();
}

// Each handled signal, raised in the installing thread or in another one, or
// caused by a write to a closed pipe, also after a StopOnSignal has ended:
// what the guards hold is gone, a released path stays, and the child ends by
// that signal.
TEST(SignalsTest, EachHandledSignalRemovesWhatTheGuardsHold) {
  enum class From { Self, OtherThread, ClosedPipe, SelfAfterAStop };
  struct Case {
    int sig;
    From from;
  };
  const Case cases[] = {{SIGINT, From::Self},          {SIGTERM, From::Self},
                        {SIGHUP, From::Self},          {SIGPIPE, From::ClosedPipe},
                        {SIGTERM, From::OtherThread},  {SIGINT, From::OtherThread},
                        {SIGINT, From::SelfAfterAStop}};
  testsupport::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + std::to_string(static_cast<int>(c.from)));
    int status = inChild([&] {
      InstallSignalHandlers();
      auto archive = fs::CreateTempFile(dir.path(), "nimb-", ".zip");
      auto render = fs::MakePrivateDir(dir.path(), "render-");
      auto kept = fs::CreateTempFile(dir.path(), "kept-", "");
      if (!archive || !render || !kept) _exit(3);
      kept->guard.Release();
      stdfs::create_directories(render->path() + "/jobs/deep");
      std::ofstream(render->path() + "/jobs/deep/a.yaml") << "x";
      std::ofstream(render->path() + "/b.yaml") << "y";
      switch (c.from) {
        case From::Self:
          raise(c.sig);
          break;
        case From::SelfAfterAStop:
          std::make_unique<StopOnSignal>().reset();
          raise(c.sig);
          break;
        case From::OtherThread:
          fromOtherThread(c.sig, std::chrono::seconds(10));
          break;
        case From::ClosedPipe: {
          int fds[2];
          if (pipe(fds) != 0) _exit(4);
          close(fds[0]);
          (void)!write(fds[1], "x", 1);
          break;
        }
      }
      _exit(5);  // the signal should have ended the child
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    std::set<std::string> left = entriesOf(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(*left.begin(), ::testing::StartsWith("kept-"));
    stdfs::remove(dir.path() + "/" + *left.begin());
  }
}

// While a StopOnSignal lives, SIGINT and SIGTERM (from this thread or
// another) become a stop request that wakes a sleep long before its time;
// the temporary files stay for the command's own way out, a second signal
// changes nothing, and SIGHUP still cleans up and ends the process.
TEST(SignalsTest, SigintAndSigtermRequestAStopWhileAWaitAsksForIt) {
  struct Case {
    int sig;
    bool other_thread;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}};
  testsupport::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.other_thread ? " from another thread" : ""));
    int status = inChild([&] {
      InstallSignalHandlers();
      auto archive = fs::CreateTempFile(dir.path(), "nimb-", ".zip");
      if (!archive) _exit(3);
      StopOnSignal waiting;
      if (CaughtSignal() != 0 || StopRequested()) _exit(4);
      const auto began = Clock::now();
      if (c.other_thread) {
        std::thread sender([&] { fromOtherThread(c.sig, std::chrono::milliseconds(0)); });
        const bool slept = SleepUntil(began + std::chrono::seconds(60));
        sender.join();
        if (slept) _exit(5);
      } else {
        raise(c.sig);
        if (SleepUntil(began + std::chrono::seconds(60))) _exit(5);
      }
      if (Clock::now() - began > std::chrono::seconds(30)) _exit(6);
      raise(c.sig == SIGINT ? SIGTERM : SIGINT);
      if (CaughtSignal() != c.sig || !StopRequested()) _exit(7);
      if (!stdfs::exists(archive->path)) _exit(8);
      raise(SIGHUP);
      _exit(9);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
    EXPECT_THAT(entriesOf(dir.path()), ::testing::IsEmpty());
  }
}

// A signal ignored when the handlers are installed (nohup, a shell's
// background job) stays ignored, also while a wait asks for signals.
TEST(SignalsTest, SignalIgnoredOnEntryStaysIgnored) {
  testsupport::ScratchDir dir;
  int status = inChild([&] {
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    InstallSignalHandlers();
    auto archive = fs::CreateTempFile(dir.path(), "nimb-", ".zip");
    if (!archive) _exit(3);
    raise(SIGHUP);
    StopOnSignal waiting;
    raise(SIGINT);
    if (CaughtSignal() != 0 || StopRequested()) _exit(4);
    if (!stdfs::exists(archive->path)) _exit(5);
    // the guard removes it on the ordinary way out
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(entriesOf(dir.path()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace platform::stop
