// End-to-end tests of the authenticated service calls: the cached token on
// the wire, the status rule, masked traces and proxies from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Reply(const std::string& status_line, const std::string& body = "") {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The request line and headers of a raw request.
std::string Head(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

class RestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(
        provider_, testsupport::TokenGrant()
                       .Tokens([](int n) { return testsupport::NumberedToken(n) + "-xyz"; })
                       .Type(""));
    provider_.Start();
  }
  void Configure(const std::string& base, const std::string& level = "info") {
    env_.WriteStandardConfig(provider_.url() + "/oauth", base, "test-client-0123456789",
                             "s3cr3t-value", level);
  }

  testsupport::CliEnv env_;
  testsupport::LoopbackServer provider_;
};

TEST_F(RestTest, CommandsCarryTheCachedToken) {
  testsupport::RawCaptureServer service([](const std::string&) { return Reply("200 OK"); });
  Configure(service.url() + "/api");
  auto created = env_.Vedorez({"project", "create", "p1"});
  EXPECT_EQ(created.status, 0) << created.err;
  auto cleared = env_.Vedorez({"project", "clear", "p1"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;

  EXPECT_EQ(provider_.requests().size(), 1u);
  auto sent = service.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(Head(sent[0]), StartsWith("POST /api/projects/p1 HTTP/1.1\r\n"));
  EXPECT_THAT(Head(sent[0]),
              HasSubstr("\r\nAuthorization: Bearer tok-1-xyz\r\nContent-Length: 0\r\n"));
  EXPECT_THAT(Head(sent[1]), StartsWith("PUT /api/projects/p1/clear HTTP/1.1\r\n"));
  EXPECT_THAT(Head(sent[1]), HasSubstr("\r\nContent-Type: application/json; charset=utf-8\r\n"
                                       "Authorization: Bearer tok-1-xyz\r\n"));
}

TEST_F(RestTest, AnyStatusButOkFailsTheCommand) {
  testsupport::RawCaptureServer service([](const std::string& raw) {
    if (raw.rfind("POST ", 0) == 0) return Reply("201 Created", "{}");
    return Reply("401 Unauthorized", "{\"message\":\"who are you\"}");
  });
  Configure(service.url() + "/api");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"project", "create", "p1"}, "Error: POST returns non 200 status: 201 Created\n"},
      {{"project", "delete", "p1"}, "Error: DELETE returns non 200 status: 401 Unauthorized\n"},
      {{"project", "clear", "p1"}, "Error: PUT returns non 200 status: 401 Unauthorized\n"},
  };
  for (const Case& c : cases) {
    auto result = env_.Vedorez(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, StartsWith(c.want));
    EXPECT_THAT(result.err, Not(HasSubstr("who are you")));
  }
}

TEST_F(RestTest, DebugTracesMaskTheToken) {
  testsupport::RawCaptureServer service([](const std::string&) { return Reply("200 OK", "{}"); });
  Configure(service.url() + "/api", "debug");
  auto created = env_.Vedorez({"project", "create", "p1"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_THAT(created.err, HasSubstr("request: POST /api/projects/p1 HTTP/1.1"));
  EXPECT_THAT(created.err, HasSubstr("Bearer [MASKED]"));
  EXPECT_THAT(created.err, HasSubstr("response body: {}"));
  EXPECT_THAT(created.out + created.err, Not(HasSubstr("tok-1-xyz")));
  EXPECT_THAT(created.out + created.err, Not(HasSubstr("s3cr3t-value")));
}

TEST_F(RestTest, ServiceReachedThroughTheEnvironmentsProxy) {
  testsupport::RawCaptureServer proxy([](const std::string&) { return Reply("200 OK"); });
  // Never contacted: the proxy answers for it. The loopback provider is not proxied.
  Configure("http://10.255.255.1:9/api");
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    auto created = env_.Vedorez({"project", "create", "p1"}, {{name, proxy.url()}});
    EXPECT_EQ(created.status, 0) << name << ": " << created.err;
    EXPECT_THAT(Head(proxy.requests().back()),
                StartsWith("POST http://10.255.255.1:9/api/projects/p1 HTTP/1.1\r\n"));
  }
  EXPECT_EQ(provider_.requests().size(), 1u);
}

}  // namespace
