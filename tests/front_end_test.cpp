// End-to-end runs through an HTTPS front end: nginx of the test's own, TLS
// under a private CA, HTTP/2 on, in front of nimb-devserver. The answers of
// many look-ups at once equal those the service gives straight, whatever
// the parallel limit; a frozen front end bounds waits by their time-out and
// ends them, and watches, on Ctrl-C.
#include "tests/support/front_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/devserver.h"
#include "tests/support/loopback.h"

namespace {

using ::testing::HasSubstr;
using testsupport::RunResult;
using SteadyClock = std::chrono::steady_clock;

constexpr char kClientID[] = "front-client-0123456789";
constexpr char kClientSecret[] = "s3cr3t-front-value";
constexpr int kFlows = 120;

std::string FlowName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "f%03d", i);
  return name;
}

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::NginxBin().empty()) GTEST_SKIP() << "nginx is not installed";
  }

  // A service whose runs take `run_seconds`, behind the front end, holding
  // project "big" of kFlows flows.
  void StartService(int run_seconds) {
    server_ = std::make_unique<testsupport::DevserverProcess>(std::vector<std::string>{
        "--data-dir", data_.path(), "--client-id", kClientID, "--client-secret", kClientSecret,
        "--run-seconds", std::to_string(run_seconds)});
    front_ = std::make_unique<testsupport::NginxFrontEnd>(server_->url(), certs_);
    for (int i = 1; i <= kFlows; ++i) {
      tree_.Write(".flow/" + FlowName(i), "description: flow " + std::to_string(i) +
                                              "\njobs:\n  - job: scripts/job.sh " +
                                              std::to_string(i) + "\n");
    }
    tree_.Write("scripts/job.sh", "#!/bin/sh\necho \"$@\"\n");
    Direct();
    ASSERT_EQ(Vedorez({"project", "create", "big"}).status, 0);
    RunResult imported = Vedorez({"project", "import", "big", "--dir", tree_.path()});
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  void Direct() { Configure(server_->url()); }
  void Fronted() { Configure(front_->url()); }
  void Configure(const std::string& url) {
    // Each road its own token cache: the cache keeps the base URL.
    std::filesystem::remove(env_.tmp() + "/vedorez_0123456789");
    env_.WriteStandardConfig(url, url + "/api", kClientID, kClientSecret, "info");
  }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env = env_.Env();
    env["SSL_CERT_FILE"] = certs_.ca();
    env["TZ"] = "UTC";
    env.insert(extra.begin(), extra.end());
    return env;
  }
  RunResult Vedorez(const std::vector<std::string>& args,
                    std::map<std::string, std::string> extra = {}) {
    return env_.Vedorez(args, Env(std::move(extra)));
  }

  testsupport::TestCertificates certs_;
  testsupport::ScratchDir data_;
  testsupport::ScratchDir tree_;
  testsupport::CliEnv env_;
  std::unique_ptr<testsupport::DevserverProcess> server_;
  std::unique_ptr<testsupport::NginxFrontEnd> front_;
};

// Half the flows ran: every limit, plain and JSON, prints what the service
// answers straight; at the default limit one HTTP/2 connection carries all.
TEST_F(FrontEndTest, StatusEqualsTheDirectAnswersAtEveryLimit) {
  ASSERT_NO_FATAL_FAILURE(StartService(86400));
  std::vector<std::string> started = {"flow", "start", "-p", "big"};
  for (int i = 1; i <= kFlows; i += 2) started.push_back(FlowName(i));
  RunResult start = Vedorez(started);
  ASSERT_EQ(start.status, 0) << start.err;
  const RunResult plain = Vedorez({"flow", "status", "-p", "big"});
  const RunResult json = Vedorez({"flow", "status", "-p", "big", "--json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_THAT(plain.out, HasSubstr("RUNNING"));
  ASSERT_THAT(plain.out, HasSubstr("NONE"));

  Fronted();
  ASSERT_EQ(Vedorez({"project", "list"}).status, 0);  // the token, cached
  for (const std::string limit : {"1", "8", "64", ""}) {
    for (const RunResult* want : {&plain, &json}) {
      const bool as_json = want == &json;
      SCOPED_TRACE("VEDOREZ_HTTP_PARALLEL=" + limit + (as_json ? " --json" : ""));
      std::vector<std::string> args = {"flow", "status", "-p", "big"};
      if (as_json) args.push_back("--json");
      std::map<std::string, std::string> extra;
      if (!limit.empty()) extra["VEDOREZ_HTTP_PARALLEL"] = limit;
      const size_t before = front_->AccessLog().size();
      RunResult r = Vedorez(args, extra);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, want->out);
      if (limit.empty()) {
        std::set<std::string> connections;
        const auto log = front_->AccessLog();
        for (size_t i = before; i < log.size(); ++i) {
          EXPECT_THAT(log[i], HasSubstr(" HTTP/2.0 GET "));
          connections.insert(log[i].substr(0, log[i].find(' ')));
        }
        EXPECT_EQ(connections.size(), 1u);
        EXPECT_EQ(log.size() - before, 2u + kFlows + kFlows / 2);  // user, flows, latest, tasks
      }
    }
  }
}

TEST_F(FrontEndTest, StartAndWaitThroughTheFrontEnd) {
  ASSERT_NO_FATAL_FAILURE(StartService(1));
  Fronted();
  RunResult r = Vedorez(
      {"flow", "start", "-p", "big", "--wait", "--timeout", "60s", "--interval", "1s", "f001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("SUCCEEDED"));
}

// The front end frozen in the middle of a command: a wait ends by its
// time-out, and Ctrl-C ends a wait or a watch at once.
TEST_F(FrontEndTest, FrozenServiceBoundsWaitsAndWatches) {
  ASSERT_NO_FATAL_FAILURE(StartService(600));
  Fronted();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    double interrupt_at;  // seconds from the start; 0: never
    std::set<int> statuses;
    double within;  // seconds from the start
  };
  const std::vector<std::string> wait = {"flow", "start",      "-p", "big",      "--wait",
                                         "f002", "--interval", "1s", "--timeout"};
  auto with = [](std::vector<std::string> args, const std::string& more) {
    args.push_back(more);
    return args;
  };
  const Case cases[] = {
      {"time-out", with(wait, "3s"), 0, {3}, 3 + 1 + 4},
      {"Ctrl-C in a wait", with(wait, "60s"), 3.5, {130}, 3.5 + 3},
      {"Ctrl-C in a watch",
       {"flow", "status", "-p", "big", "--watch", "--interval", "1s", "f002"},
       3.5,
       {0, 130},
       3.5 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool frozen = false;
    const auto began = SteadyClock::now();
    auto seconds = [&] {
      return std::chrono::duration<double>(SteadyClock::now() - began).count();
    };
    testsupport::RunOptions options;
    options.env = Env();
    options.cwd = env_.work();
    options.timeout_seconds = 40;
    options.interrupt_when = [&] {
      if (!frozen && seconds() > 2.0) {
        front_->Freeze();
        frozen = true;
      }
      return c.interrupt_at > 0 && seconds() > c.interrupt_at;
    };
    RunResult r = testsupport::Run(testsupport::VedorezBin(), c.args, options);
    const double took = seconds();
    front_->Thaw();
    EXPECT_TRUE(frozen);
    EXPECT_TRUE(c.statuses.count(r.status)) << r.status << ": " << r.err;
    EXPECT_LT(took, c.within) << r.err;
  }
}

}  // namespace
