// End-to-end tests of the authenticated service calls: the cached token on
// the wire, the status rule, masked traces, proxies from the environment,
// tokens without a lifetime, refused token requests and uploads from URLs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds a whole response as raw bytes. Content-Length is computed from the body, so no body gives
// 0 and "{}" gives 2; a wrong length would leave the client waiting or cut the body short. The
// status line carries code and reason together, as in "201 Created", because the tests look for
// both in the error text.
std::string Reply(const std::string& status_line, const std::string& body = "") {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The request line and headers of a raw request.
std::string Head(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// A fresh fixture is made for each TEST_F, so no token cached under one test's env_ reaches
// another. The provider runs before the test body starts, but Configure has to wait until the test
// has created its service, whose URL it needs.
class RestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(
        provider_, testsupport::TokenGrant()
                       .Tokens([](int n) { return testsupport::NumberedToken(n) + "-xyz"; })
                       .Type(""));
    provider_.Start();
  }
  // May be called again within a test to change the base or the level, as the upload test does
  // before its last run.
  void Configure(const std::string& base, const std::string& level = "info") {
    env_.WriteStandardConfig(provider_.url() + "/oauth", base, "test-client-0123456789",
                             "s3cr3t-value", level);
  }

  testsupport::CliEnv env_;
  testsupport::LoopbackServer provider_;
};

// Two separate runs share one env_, so the second has to find the token that the first one stored.
TEST_F(RestTest, CommandsCarryTheCachedToken) {
  testsupport::RawCaptureServer service([](const std::string&) { return Reply("200 OK"); });
  Configure(service.url() + "/api");
  auto created = env_.Vedorez({"project", "create", "p1"});
  EXPECT_EQ(created.status, 0) << created.err;
  auto cleared = env_.Vedorez({"project", "clear", "p1"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;

  EXPECT_EQ(provider_.requests().size(), 1u);
  auto sent = service.requests();
  // An ASSERT, because the lines below index sent[0] and sent[1].
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(Head(sent[0]), StartsWith("POST /api/projects/p1 HTTP/1.1\r\n"));
  // Pins adjacent headers, and that a POST without a body still states a zero length. Head keeps
  // the line break of the last header, so this matches even when Content-Length comes last.
  EXPECT_THAT(Head(sent[0]),
              HasSubstr("\r\nAuthorization: Bearer tok-1-xyz\r\nContent-Length: 0\r\n"));
  EXPECT_THAT(Head(sent[1]), StartsWith("PUT /api/projects/p1/clear HTTP/1.1\r\n"));
  EXPECT_THAT(Head(sent[1]), HasSubstr("\r\nContent-Type: application/json; charset=utf-8\r\n"
                                       "Authorization: Bearer tok-1-xyz\r\n"));
}

TEST_F(RestTest, AnyStatusButOkFailsTheCommand) {
  testsupport::RawCaptureServer service([](const std::string& raw) {
    // rfind with position 0 only looks at the start, so this is a prefix test. DELETE and PUT fall
    // through to the 401.
    if (raw.rfind("POST ", 0) == 0) return Reply("201 Created", "{}");
    return Reply("401 Unauthorized", "{\"message\":\"who are you\"}");
  });
  Configure(service.url() + "/api");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // 201 is a success in HTTP, yet the command has to fail on it: only 200 counts.
  const Case cases[] = {
      {{"project", "create", "p1"}, "Error: POST returns non 200 status: 201 Created\n"},
      {{"project", "delete", "p1"}, "Error: DELETE returns non 200 status: 401 Unauthorized\n"},
      {{"project", "clear", "p1"}, "Error: PUT returns non 200 status: 401 Unauthorized\n"},
  };
  for (const Case& c : cases) {
    auto result = env_.Vedorez(c.args);
    EXPECT_EQ(result.status, 1);
    // The wanted text ends in a line break, so nothing from the body can follow the status on that
    // line. The next check covers the rest of the error output.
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
  // Both streams are searched, since the debug level writes request and response details that
  // would otherwise include the token.
  EXPECT_THAT(created.out + created.err, Not(HasSubstr("tok-1-xyz")));
  EXPECT_THAT(created.out + created.err, Not(HasSubstr("s3cr3t-value")));
}

TEST_F(RestTest, ServiceReachedThroughTheEnvironmentsProxy) {
  testsupport::RawCaptureServer proxy([](const std::string&) { return Reply("200 OK"); });
  // Never contacted: the proxy answers for it. The loopback provider is not proxied.
  Configure("http://10.255.255.1:9/api");
  // Each spelling is set alone, so either must work without the other. The proxy keeps the
  // requests of both rounds, hence back() for the newest. A full URL in the request line is the
  // form a client uses towards a proxy.
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    auto created = env_.Vedorez({"project", "create", "p1"}, {{name, proxy.url()}});
    EXPECT_EQ(created.status, 0) << name << ": " << created.err;
    EXPECT_THAT(Head(proxy.requests().back()),
                StartsWith("POST http://10.255.255.1:9/api/projects/p1 HTTP/1.1\r\n"));
  }
  // One request for both rounds: the second uses the cached token. A token request sent through
  // the proxy would not be counted here.
  EXPECT_EQ(provider_.requests().size(), 1u);
}

// A token without a lifetime serves every request of its run: one token
// request for five projects, and one more when the service refuses it.
TEST(TokenLifetimeTest, OneTokenRequestPerRun) {
  // Zero and a negative number must both be handled as no lifetime at all.
  for (const int expires_in : {0, -30}) {
    SCOPED_TRACE(expires_in);
    // Declared before the provider, and so destroyed after it, because the endpoint counts into it
    // while serving.
    std::atomic<int> issued{0};
    testsupport::LoopbackServer provider;
    testsupport::AddTokenEndpoint(provider, testsupport::TokenGrant()
                                                .Tokens(testsupport::NumberedToken)
                                                .ExpiresIn([=] { return expires_in; })
                                                .CountIn(issued));
    provider.Start();
    std::atomic<bool> refuse_first{false};
    testsupport::RawCaptureServer service([&](const std::string& raw) {
      // The line break after the token keeps a longer one, such as tok-10, from matching.
      if (refuse_first && raw.find("Bearer tok-1\r\n") != std::string::npos) {
        return Reply("401 Unauthorized");
      }
      return Reply("200 OK");
    });
    testsupport::CliEnv env;
    env.WriteStandardConfig(provider.url() + "/oauth", service.url() + "/api");
    const std::vector<std::string> create = {"project", "create", "a", "b", "c", "d", "e"};
    auto first = env.Vedorez(create);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(issued, 1);
    EXPECT_EQ(service.requests().size(), 5u);

    // The next run fetches its own; a refusal renews it once for the rest.
    issued = 0;
    refuse_first = true;
    auto second = env.Vedorez(create);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(issued, 2);  // tok-1 (numbering starts over), refused; then tok-2
    // The total includes the first run: 5 from it, 1 refused with tok-1, then 5 accepted with
    // tok-2, the refused project being sent again.
    EXPECT_EQ(service.requests().size(), 11u);
  }
}

// A refused token request names its status and shows the provider's words
// masked and escaped, in the error and in the log line.
TEST(TokenRefusalTest, StatusAndMaskedWords) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string want;
  };
  const Case cases[] = {
      {404, "<html><body>Not Found</body></html>", "text/html",
       "Error: token request failed: 404 Not Found\n"},
      {401,
       "{\"error\":\"invalid_client\",\"error_description\":\"secret s3cr3t-value is "
       "wrong\\u001b[31m\"}",
       "application/json",
       "Error: token request failed: 401 Unauthorized: invalid_client (secret [MASKED] is "
       "wrong\\x1b[31m)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    testsupport::LoopbackServer provider;
    testsupport::AddTokenEndpoint(
        provider, testsupport::TokenGrant().AnswerInstead([&c](httplib::Response& res) {
          res.status = c.status;
          res.set_content(c.body, c.type);
          return true;
        }));
    provider.Start();
    testsupport::CliEnv env;
    env.WriteStandardConfig(provider.url() + "/oauth", "http://svc.example/api",
                            "test-client-0123456789", "s3cr3t-value", "debug");
    auto run = env.Vedorez({"project", "create", "p1"});
    EXPECT_EQ(run.status, 1);
    // The leading line break makes the error start a line of its own, after the log output.
    EXPECT_THAT(run.err, HasSubstr("\n" + c.want));
    EXPECT_THAT(run.err, HasSubstr("level=error msg=\"token request failed: "));
    EXPECT_THAT(run.err, Not(HasSubstr("s3cr3t-value")));
    EXPECT_THAT(run.err, Not(HasSubstr("\x1b")));
  }
}

// `project upload --file` of a presigned URL: the file is named after the
// path's last segment, and the query goes nowhere but to the file's host.
TEST_F(RestTest, UploadFromAPresignedUrlKeepsItsQueryToItself) {
  testsupport::RawCaptureServer files([](const std::string&) { return Reply("200 OK", "data"); });
  testsupport::RawCaptureServer service([](const std::string& raw) {
    if (raw.rfind("GET ", 0) == 0) return Reply("200 OK", "{\"id\":\"u1\"}");
    return Reply("200 OK");
  });
  Configure(service.url() + "/api");
  // %6F is an "o", so the file is to be named report.csv. The slash inside the query would yield
  // "zz" if the name were cut from the whole URL.
  const std::string url =
      files.url() + "/bucket/rep%6Frt.csv?X-Amz-Signature=s1gn4ture&t=a/zz#frag";
  auto uploaded = env_.Vedorez({"project", "upload", "p1", "-f", url});
  EXPECT_EQ(uploaded.status, 0) << uploaded.err;
  EXPECT_THAT(uploaded.out, ::testing::EndsWith("/report.csv uploaded to p1\n"));
  ASSERT_EQ(files.requests().size(), 1u);
  // The path goes out as written, with %6F still encoded, and the query is complete, but the
  // fragment is dropped.
  EXPECT_THAT(Head(files.requests()[0]),
              StartsWith("GET /bucket/rep%6Frt.csv?X-Amz-Signature=s1gn4ture&t=a/zz HTTP/1.1"));
  auto sent = service.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The u1 in this path comes from the answer to the GET before it, so the order of the two
  // requests matters. The name is the decoded one.
  EXPECT_THAT(Head(sent[1]), StartsWith("POST /api/workspace/upload/u1/p1/report.csv HTTP/1.1"));
  // Searches the raw request, body included, not just its head.
  for (const std::string& raw : sent) EXPECT_THAT(raw, Not(HasSubstr("s1gn4ture")));
  EXPECT_THAT(uploaded.out + uploaded.err, Not(HasSubstr("s1gn4ture")));

  // Nor does a failed download's error show it.
  auto failed =
      env_.Vedorez({"project", "upload", "p1", "-f", "http://127.0.0.1:1/b/f.csv?Sig=s1gn4ture"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("http://127.0.0.1:1/b/f.csv"));
  EXPECT_THAT(failed.err, Not(HasSubstr("s1gn4ture")));

  // Nor does the warning of a repeat, nor the debug trace.
  testsupport::RawCaptureServer flaky([](const std::string&, int index) {
    if (index == 0) {
      return testsupport::RawReply{
          "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n",
          testsupport::RawReply::Then::Close};
    }
    return testsupport::RawReply{Reply("200 OK", "data"), testsupport::RawReply::Then::Close};
  });
  Configure(service.url() + "/api", "debug");
  auto repeated =
      env_.Vedorez({"project", "upload", "p1", "-f", flaky.url() + "/b/f.csv?Sig=s1gn4ture"});
  EXPECT_EQ(repeated.status, 0) << repeated.err;
  // The match stops before the delay, so the exact wait is left open, and " in " directly after
  // the path shows that the query was cut off.
  EXPECT_THAT(repeated.err, HasSubstr("retrying GET " + flaky.url() + "/b/f.csv in "));
  EXPECT_THAT(repeated.out + repeated.err, Not(HasSubstr("s1gn4ture")));
}

}  // namespace
