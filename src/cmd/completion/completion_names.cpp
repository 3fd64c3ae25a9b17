// Project and flow names for completion. They are looked up only with the
// token already in the cache (a completion never asks for a token), and in a
// child process that is killed when it has not answered in time, so that a
// slow or unreachable service costs a key press no more than the limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <optional>

#include "cmd/completion/completion.h"
#include "cmd/flow/helper.h"
#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"
#include "cmd/rest/session.h"
#include "platform/base/url.h"
#include "platform/fs/fs.h"
#include "platform/log/log.h"

namespace cmd::completion {
namespace {

// More than any list of names; a child that writes more is not believed.
constexpr size_t kMaxAnswerBytes = 4 << 20;

// The session in the token cache when its token has not expired. Reads the
// cache only: nothing is fetched, written or locked.
std::optional<rest::NimbSession> CachedSession(const rest::Run& run) {
  auto view = rest::InspectCache(run.settings.config.Auth, run.cache_key);
  if (!view || !view->valid) return std::nullopt;
  view->session.Http = run.http;
  return view->session;
}

platform::Result<std::vector<std::string>> ProjectNames(const rest::NimbSession& session) {
  platform::log::Debug("projects rest uri: " +
                       platform::Redacted(rest::URL(session, rest::kListProjects)));
  auto body = rest::Call(session, rest::kListProjects);
  if (!body) return body.error();
  return project::decodeProjectNames(*body);
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Owns a child process: kills and reaps it unless it was reaped already.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // Waits for the child's end; its wait status.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

}  // namespace

platform::Result<std::vector<std::string>> RunBounded(
    const std::function<platform::Status(int fd)>& work, std::chrono::milliseconds limit) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return platform::Error("pipe failed");
  platform::fs::UniqueFd reader(ends[0]);
  platform::fs::UniqueFd writer(ends[1]);
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid < 0) return platform::Error("fork failed");
  if (pid == 0) {
    // The child ends here, without running the parent's exit handlers.
    reader = platform::fs::UniqueFd();
    const platform::Status done = work(writer.get());
    ::_exit(done.ok() ? 0 : 1);
  }
  Child child(pid);
  writer = platform::fs::UniqueFd();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string answer;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return platform::Error("no answer in time");
    pollfd ready{reader.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
    if (polled < 0 && errno != EINTR) return platform::Error("poll failed");
    if (polled <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
    if (got < 0 && errno != EINTR) return platform::Error("read failed");
    if (got == 0) break;
    if (got > 0) answer.append(buffer, static_cast<size_t>(got));
    if (answer.size() > kMaxAnswerBytes) return platform::Error("answer too long");
  }
  // The pipe closes when the child ends, so this wait is short.
  const int status = child.Wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return platform::Error("lookup failed");
  return SplitLines(answer);
}

std::vector<std::string> ServiceNameList(const Completion& completion, const rest::Run& run,
                                         std::chrono::milliseconds limit) {
  if (completion.names == ServiceNames::None) return {};
  const std::optional<rest::NimbSession> session = CachedSession(run);
  if (!session) return {};
  auto lines = RunBounded(
      [&](int fd) -> platform::Status {
        auto names = completion.names == ServiceNames::Projects
                         ? ProjectNames(*session)
                         : flow::getAllFlows(*session, completion.project);
        if (!names) return names.error();
        std::string text;
        for (const std::string& name : *names) {
          if (!name.empty() && !HasControl(name)) text += name + "\n";
        }
        return platform::fs::WriteAll(fd, text);
      },
      limit);
  if (!lines) return {};
  return std::move(*lines);
}

}  // namespace cmd::completion
