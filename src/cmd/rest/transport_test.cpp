// The one loop of requests, driven with its settings passed in, against
// loopback fake servers.
#include "cmd/rest/transport.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/rest/encrypt.h"
#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/keeper.h"
#include "cmd/rest/testing.h"
#include "cmd/rest/transport_internal.h"
#include "platform/stop/stop.h"
#include "tests/support/env.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace cmd::rest {
namespace {

namespace http = platform::http;
using ::testing::HasSubstr;

// Answers 503 (with `retry_after`, "0": no wait, and the body "busy") to
// the first `busy` requests of each path, then 200 with the path's name;
// counts the requests it holds at once (each a little while).
class BusyService {
 public:
  explicit BusyService(int busy, std::string retry_after = "0")
      : busy_(busy), retry_after_(std::move(retry_after)) {
    server_.Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int now = ++in_flight_;
      int seen = most_in_flight_;
      while (now > seen && !most_in_flight_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --in_flight_;
      std::lock_guard<std::mutex> lock(mu_);
      if (seen_[req.matches[1]]++ < busy_) {
        res.status = 503;
        res.set_header("Retry-After", retry_after_);
        res.set_content("busy", "text/plain");
        return;
      }
      res.set_content(req.matches[1], "text/plain");
    });
    server_.Start();
  }
  http::Request Get(const std::string& path) const {
    http::Request request;
    request.url = server_.url() + "/" + path;
    return request;
  }
  size_t Requests() const { return server_.requests().size(); }
  int MostInFlight() const { return most_in_flight_; }

 private:
  const int busy_;
  const std::string retry_after_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_in_flight_{0};
  std::mutex mu_;
  std::map<std::string, int> seen_;
  testsupport::LoopbackServer server_;
};

HttpSettings Retries(int retries) {
  HttpSettings settings;
  settings.retry.retries = retries;
  return settings;
}

TEST(TransferTest, RepeatsAsTheGivenSettingsAllow) {
  struct Case {
    int busy, retries;
    int want_status, want_attempts;
  };
  for (const Case& c : {Case{1, 2, 200, 2}, Case{5, 2, 503, 3}, Case{1, 0, 503, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.busy << " busy, " << c.retries << " retries");
    BusyService service(c.busy);
    testing::LogCapture log;
    auto response = Transfer(service.Get("a"), Idempotence::Idempotent, Retries(c.retries));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status_code, c.want_status);
    EXPECT_EQ(response->attempts, c.want_attempts);
    EXPECT_EQ(service.Requests(), static_cast<size_t>(c.want_attempts));
    if (c.want_attempts > 1) {
      EXPECT_THAT(log.Text(), HasSubstr("retrying GET " + service.Get("a").url +
                                        " in 0.0s: 503 Service Unavailable (attempt 2 of " +
                                        std::to_string(c.retries + 1) + ")"));
    }
  }
}

TEST(TransferTest, TransportFailureSaysHowManyAttempts) {
  testsupport::ScriptedServer closing("", testsupport::ScriptedServer::After::kClose);
  http::Request request;
  request.url = closing.url() + "/x";
  HttpSettings settings = Retries(1);
  auto response = Transfer(request, Idempotence::Idempotent, settings);
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr(" (after 2 attempts)"));
  EXPECT_EQ(closing.requests(), 2);
}

// No repeat is made that would start past the deadline, and nothing is sent
// once it has passed.
TEST(ClientTest, DeadlineBoundsTheRun) {
  BusyService service(1, "120");
  std::vector<platform::Result<http::Response>> ended;
  auto keep = [&](platform::Result<http::Response> r) { ended.push_back(std::move(r)); };
  const auto now = std::chrono::steady_clock::now();

  HttpSettings settings = Retries(3);
  settings.deadline = now + std::chrono::minutes(1);
  Client within(nullptr, settings, {});
  within.Add(service.Get("a"), Idempotence::Idempotent, keep);
  within.Run();
  settings.deadline = now - std::chrono::seconds(1);
  Client past(nullptr, settings, {});
  past.Add(service.Get("b"), Idempotence::Idempotent, keep);
  past.Run();

  ASSERT_EQ(ended.size(), 2u);
  ASSERT_TRUE(ended[0]);
  EXPECT_EQ(ended[0]->status_code, 503);
  EXPECT_EQ(ended[0]->attempts, 1);
  ASSERT_FALSE(ended[1]);
  EXPECT_THAT(ended[1].error().message(), HasSubstr("the time limit ran out"));
  EXPECT_EQ(service.Requests(), 1u);
}

// A stop request during back-offs ends the run, each request failing as
// stopped rather than handing back the answer it was waiting to repeat (a
// 429 of the latest-run look-up would read "no run"). The request holds for
// the whole process, so the run happens in a child of its own.
TEST(ClientTest, StopRequestEndsBackOffsAsStopped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    BusyService service(5, "30");
    std::vector<platform::Result<http::Response>> ended;
    Client client(nullptr, Retries(3), RunOptions{.traces = TraceOrder::WhenEnded});
    for (const char* path : {"a", "b"}) {
      client.Add(service.Get(path), Idempotence::Idempotent,
                 [&](platform::Result<http::Response> r) { ended.push_back(std::move(r)); });
    }
    // Both answers are in and their 30 s waits have begun once both
    // warnings are written.
    testing::LogCapture log;
    auto waiting = [&] {
      const std::string text = log.Text();
      const size_t first = text.find("retrying GET");
      return first != std::string::npos &&
             text.find("retrying GET", first + 1) != std::string::npos;
    };
    std::thread stopper([&] {
      for (int i = 0; i < 500 && !waiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      platform::stop::RequestStop();
    });
    client.Run();
    stopper.join();
    bool all_stopped = ended.size() == 2;
    for (const auto& r : ended) {
      all_stopped = all_stopped && !r && r.error().message().find("stopped") != std::string::npos;
    }
    std::exit(all_stopped && service.Requests() == 2 ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A repeat writes its body where the first attempt began, not after it.
TEST(ClientTest, ResponseFileCutBackBeforeARepeat) {
  BusyService service(1);
  testsupport::ScratchDir dir;
  const std::string path = dir.Write("out", "");
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "kept:", 5), 5);
  http::Request request = service.Get("fresh");
  request.response_fd = fd;
  auto response = Transfer(request, Idempotence::Idempotent, Retries(1));
  ::close(fd);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->attempts, 2);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept:fresh");
}

// Many at once: every request ends, never more in flight than allowed, and
// with TraceOrder::WhenEnded each
// one's repeat trace comes just before what its end writes, whatever the
// others did meanwhile.
TEST(ClientTest, ManyAtOnceKeepEachRequestsTracesTogether) {
  BusyService service(1);
  testing::LogCapture log;
  HttpSettings settings = Retries(2);
  settings.parallel = {2, 2};
  RunOptions options;
  options.traces = TraceOrder::WhenEnded;
  Client client(nullptr, settings, options);
  const std::vector<std::string> paths = {"a", "b", "c", "d", "e"};
  std::vector<std::string> bodies;
  for (const std::string& path : paths) {
    client.Add(service.Get(path), Idempotence::Idempotent,
               [&, path](platform::Result<http::Response> r) {
                 ASSERT_TRUE(r) << r.error().message();
                 bodies.push_back(r->body);
                 platform::log::Debug("ended " + path);
               });
  }
  client.Run();
  EXPECT_THAT(bodies, ::testing::UnorderedElementsAreArray(paths));
  EXPECT_EQ(service.Requests(), 2 * paths.size());
  EXPECT_LE(service.MostInFlight(), 2);
  const std::string text = log.Text();
  for (const std::string& path : paths) {
    size_t repeat = text.find("retrying GET " + service.Get(path).url + " ");
    ASSERT_NE(repeat, std::string::npos) << path;
    size_t next_line = text.find('\n', repeat) + 1;
    EXPECT_THAT(text.substr(next_line, text.find('\n', next_line) - next_line),
                HasSubstr("msg=\"ended " + path + "\""));
  }
}

// The keeper is the token's one holder: a 401 renews the token once and
// repeats the request with it, later requests of the session's copies send
// it too; a 401 to the renewed token is the answer, with no further token
// request, and its error message shows neither the tokens nor the client secret the
// keeper asks with.
TEST(ClientTest, RefusedTokenRenewedThroughTheKeeper) {
  testsupport::ScratchDir tmp;
  testsupport::ScopedEnv env;
  env.Set("TMPDIR", tmp.path());
  testsupport::LoopbackServer service;  // the token provider too
  service.Post("/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token":"fresh-tok","expires_in":3600})", "application/json");
  });
  service.Get("/api", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer fresh-tok") {
      res.set_content("ok", "text/plain");
    } else {
      res.status = 401;
    }
  });
  service.Get("/deny", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("no: fresh-tok stale-tok s3cr3t-value", "text/plain");
  });
  service.Start();
  config::AuthSection auth;
  auth.ProviderURL = service.url() + "/oauth";
  auth.BaseURL = service.url();
  auth.ClientID = "test-client-0123456789";
  auth.ClientSecret = platform::Secret("s3cr3t-value");
  NimbSession session;
  session.Token = platform::Secret("stale-tok");
  session.keeper = std::make_shared<TokenKeeper>(auth, CacheKey(auth.ClientSecret), HttpSettings{},
                                                 session.Token, Clock::time_point::max());
  testing::LogCapture log;

  auto first = GetWrapper(session, service.url() + "/api");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "ok");
  const NimbSession copy = session;
  ASSERT_TRUE(GetWrapper(copy, service.url() + "/api"));
  std::vector<std::string> sent;
  for (const auto& r : service.requests()) {
    sent.push_back(r.method + " " + r.target + " " + r.Header("Authorization"));
  }
  EXPECT_THAT(sent,
              ::testing::ElementsAre("GET /api Bearer stale-tok", "POST /token ",
                                     "GET /api Bearer fresh-tok", "GET /api Bearer fresh-tok"));
  EXPECT_THAT(log.Text(),
              HasSubstr("repeating GET " + service.url() + "/api with a renewed token"));

  platform::Result<std::string> denied = std::string();
  for (int i = 0; i < 3; ++i) {
    denied = GetWrapper(session, service.url() + "/deny");
    ASSERT_FALSE(denied);
  }
  EXPECT_EQ(service.requests().size(), 7u);  // three refusals, no token request
  EXPECT_THAT(denied.error().message(), ::testing::StartsWith("GET returns non 200 status: 401"));
  for (const char* secret : {"fresh-tok", "stale-tok", "s3cr3t-value"}) {
    EXPECT_THAT(denied.error().message(), ::testing::Not(HasSubstr(secret)));
    EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace cmd::rest
