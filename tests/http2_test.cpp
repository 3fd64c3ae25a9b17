// End-to-end runs over HTTP/2 that meet its own failures: a hostile server
// that resets streams, cuts bodies, goes away or breaks the framing, and a
// flaky service behind nginx reached over both protocols. A GET is repeated
// after each as after a dropped HTTP/1.1 connection; a mutation never is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/devserver.h"
#include "tests/support/front_end.h"
#include "tests/support/h2_server.h"
#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using ::testing::HasSubstr;
using testsupport::H2Reply;
using testsupport::RunResult;

constexpr char kClientID[] = "h2-client-0123456789";
constexpr char kClientSecret[] = "s3cr3t-h2-value";

class Http2Test : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    auto env = env_.Env();
    env["SSL_CERT_FILE"] = certs_.ca();
    return env;
  }
  void Configure(const std::string& provider, const std::string& base, const char* level) {
    std::filesystem::remove(env_.tmp() + "/vedorez_0123456789");
    env_.WriteStandardConfig(provider, base, kClientID, kClientSecret, level);
  }

  testsupport::TestCertificates certs_;
  testsupport::CliEnv env_;
};

// Each fault once, then the answer: the GET is repeated (on a new
// connection when the old one went away) and succeeds.
TEST_F(Http2Test, GetIsRepeatedAfterEachHttp2Fault) {
  testsupport::LoopbackServer provider;
  testsupport::AddTokenEndpoint(provider, testsupport::TokenGrant().Token("tok-h2").Type(""));
  provider.Start();
  struct Case {
    const char* name;
    H2Reply fault;
    int connections;
  };
  const Case cases[] = {
      {"RST_STREAM PROTOCOL_ERROR", {H2Reply::Kind::Reset, "", 1}, 1},
      {"RST_STREAM INTERNAL_ERROR", {H2Reply::Kind::Reset, "", 2}, 1},
      {"body cut, RST_STREAM INTERNAL_ERROR", {H2Reply::Kind::CutBody, "", 2}, 1},
      {"GOAWAY, close", {H2Reply::Kind::GoAwayClose, "", 2}, 2},
      {"DATA on stream 0", {H2Reply::Kind::BadFrame, "", 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::H2Server server(certs_, [&c](int index) {
      return index == 0 ? c.fault : H2Reply{H2Reply::Kind::Answer, R"(["p1"])", 0};
    });
    Configure(provider.url() + "/oauth", server.url() + "/api", "debug");
    RunResult r = env_.Vedorez({"project", "list"}, Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "p1\n");
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_THAT(r.err, HasSubstr("retrying GET " + server.url() + "/api/projects in "));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("tok-h2")));
  }
}

TEST_F(Http2Test, MutationIsNeverRepeated) {
  testsupport::LoopbackServer provider;
  testsupport::AddTokenEndpoint(provider, testsupport::TokenGrant().Token("tok-h2").Type(""));
  provider.Start();
  testsupport::H2Server server(certs_, [](int) { return H2Reply{H2Reply::Kind::Reset, "", 2}; });
  Configure(provider.url() + "/oauth", server.url() + "/api", "info");
  RunResult r = env_.Vedorez({"project", "create", "x"}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: Post \"" + server.url() + "/api/projects/x\": "));
  EXPECT_EQ(server.requests(), 1);
}

// The same flaky service (503s and bodies cut short, the same fault seed)
// behind nginx: every run succeeds over HTTP/2 as over HTTP/1.1, through
// repeats.
TEST_F(Http2Test, FlakyServiceThroughNginxSucceedsOverBothProtocols) {
  if (testsupport::NginxBin().empty()) GTEST_SKIP() << "nginx is not installed";
  testsupport::ScratchDir data;
  testsupport::ScratchDir tree;
  constexpr int kFlows = 8;
  for (int i = 1; i <= kFlows; ++i) {
    tree.Write(".flow/f" + std::to_string(i),
               "description: flow\njobs:\n  - job: scripts/job.sh\n");
  }
  tree.Write("scripts/job.sh", "#!/bin/sh\necho hi\n");
  const std::vector<std::string> service = {
      "--data-dir",      data.path(),   "--client-id",   kClientID,
      "--client-secret", kClientSecret, "--run-seconds", "86400"};
  {
    testsupport::DevserverProcess steady(service);
    Configure(steady.url(), steady.url() + "/api", "info");
    ASSERT_EQ(env_.Vedorez({"project", "create", "big"}, Env()).status, 0);
    RunResult imported = env_.Vedorez({"project", "import", "big", "--dir", tree.path()}, Env());
    ASSERT_EQ(imported.status, 0) << imported.err;
    RunResult started = env_.Vedorez({"flow", "start", "-p", "big", "f1", "f3", "f5"}, Env());
    ASSERT_EQ(started.status, 0) << started.err;
  }
  std::vector<std::string> flaky = service;
  for (const char* flag : {"--fail-rate", "0.15", "--fail-seed", "7"}) flaky.push_back(flag);
  // Repeats enough that four faults in a row on one request are not what is
  // measured.
  auto env = Env();
  env["VEDOREZ_HTTP_RETRIES"] = "6";

  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    testsupport::DevserverProcess server(flaky);
    testsupport::NginxFrontEnd front(server.url(), certs_, {.http2 = http2, .extra_server = ""});
    Configure(front.url(), front.url() + "/api", "debug");
    int succeeded = 0;
    int repeats = 0;
    constexpr int kRuns = 6;
    for (int run = 0; run < kRuns; ++run) {
      RunResult r = env_.Vedorez({"flow", "status", "-p", "big"}, env);
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status == 0 && r.out.find("RUNNING") != std::string::npos) ++succeeded;
      for (size_t at = r.err.find("retrying GET"); at != std::string::npos;
           at = r.err.find("retrying GET", at + 1)) {
        ++repeats;
      }
    }
    EXPECT_EQ(succeeded, kRuns);
    EXPECT_GT(repeats, 0);  // the faults were met
    const auto log = front.AccessLog();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.back(), HasSubstr(http2 ? " HTTP/2.0 GET " : " HTTP/1.1 GET "));
  }
}

}  // namespace
