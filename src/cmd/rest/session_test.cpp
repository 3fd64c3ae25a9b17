#include "cmd/rest/session.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "cmd/rest/decode.h"
#include "cmd/rest/encrypt.h"
#include "cmd/rest/encrypt_internal.h"
#include "cmd/rest/keeper.h"
#include "cmd/rest/run.h"
#include "cmd/rest/session_internal.h"
#include "cmd/rest/testing.h"
#include "cmd/rest/timefmt.h"
#include "tests/support/env.h"
#include "tests/support/loopback.h"

namespace cmd::rest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fake servers are on loopback: no proxy, the defaults.
const HttpSettings kDirect;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TokenFilePathTest, NamedAfterTheClientIdsLastSegment) {
  testsupport::ScratchDir tmp;
  testsupport::ScopedEnv env;
  env.Set("TMPDIR", tmp.path());
  struct Case {
    std::string client_id;
    std::string want;  // "" for an error
  };
  const Case cases[] = {
      {"abc-0123456789xyz", tmp.path() + "/vedorez_0123456789"},
      {"ab12-cd34-ef56789012xyz", tmp.path() + "/vedorez_ef56789012"},
      {"0123456789abcdef", tmp.path() + "/vedorez_0123456789"},
      {"x-0123456789", tmp.path() + "/vedorez_0123456789"},
      {"app-short", ""},
      {"0123456789abc-", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto path = tokenFilePath(c.client_id);
    if (c.want.empty()) {
      ASSERT_FALSE(path) << c.client_id;
      EXPECT_THAT(path.error().message(), HasSubstr("too short to name the token file"));
    } else {
      ASSERT_TRUE(path) << c.client_id;
      EXPECT_EQ(*path, c.want);
    }
  }
}

TEST(TokenRequestTest, UrlBodyAndMaskedResponse) {
  struct UrlCase {
    std::string provider;
    std::string want;  // starts with "parse" for an error
  };
  const UrlCase urls[] = {
      {"https://id.example/oauth2/default?tenant=7", "https://id.example/token?tenant=7"},
      {"http://u:pw@127.0.0.1:8080/a/b/c/", "http://u:pw@127.0.0.1:8080/token"},
      {"http://id.example", "http://id.example/token"},
      {"/oauth2?x=1", "/token?x=1"},
      {"", "parse \"\": empty url"},
      {"id.example/oauth", "parse \"id.example/oauth\": invalid URI for request"},
      {"http:///nohost", "parse \"http:///nohost\": invalid URI for request"},
      {"http://u:pw@", "parse \"http://u:[MASKED]@\": invalid URI for request"},
  };
  for (const UrlCase& c : urls) {
    auto url = tokenURL(c.provider);
    if (c.want.rfind("parse", 0) == 0) {
      ASSERT_FALSE(url) << c.provider;
      EXPECT_EQ(url.error().message(), c.want);
    } else {
      ASSERT_TRUE(url) << c.provider;
      EXPECT_EQ(*url, c.want);
    }
  }

  EXPECT_EQ(tokenRequestBody("my client", platform::Secret("s&=+/ é")).reveal(),
            "client_id=my+client&client_secret=s%26%3D%2B%2F+%C3%A9"
            "&grant_type=client_credentials");
  EXPECT_EQ(tokenRequestBody("my client", platform::Secret("")).reveal(),
            "client_id=my+client&client_secret=&grant_type=client_credentials");

  struct MaskCase {
    std::string body;
    std::string want;
  };
  const MaskCase masks[] = {
      {R"({"access_token":"aaa","token_type":"Bearer","expires_in":60,"refresh_token":"r\"r"})",
       R"({"access_token":"[MASKED]","token_type":"Bearer","expires_in":60,"refresh_token":"[MASKED]"})"},
      {"{ \"access_token\" :\n \"aaa\" }", "{ \"access_token\" :\n \"[MASKED]\" }"},
      {R"({"access_token":"unterminated)", R"({"access_token":"[MASKED]")"},
      {R"({"access_token":12345,"x":1})", R"({"access_token":"[MASKED]","x":1})"},
      {R"({"note":"access_token","error":"invalid_client"})",
       R"({"note":"access_token","error":"invalid_client"})"},
      {"<html>access_token</html>", "<html>access_token</html>"},
      {R"({"id_token":"eyJh.eyJz.sig","scope":"a b"})", R"({"id_token":"[MASKED]","scope":"a b"})"},
      {"access_token=aaa&scope=read&id_token=x.y.z&refresh_token=rr&expires_in=60",
       "access_token=[MASKED]&scope=read&id_token=[MASKED]&refresh_token=[MASKED]&expires_in=60"},
      {"scope=read&access_token=", "scope=read&access_token=[MASKED]"},
  };
  for (const MaskCase& c : masks) EXPECT_EQ(maskTokenResponse(c.body), c.want) << c.body;
}

TEST(DecodeTest, TokenResponses) {
  auto good = decodeTokenResponse(
      R"({"token_type":"Bearer","access_token":"t1","expires_in":3600,"refresh_token":"r","extra":{}})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->access_token.reveal(), "t1");
  EXPECT_EQ(good->expires_in, 3600);
  auto refusal = decodeTokenResponse(R"({"error":"invalid_client","error_description":"bad"})");
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->access_token.empty());
  EXPECT_EQ(refusal->error, "invalid_client");
  EXPECT_EQ(refusal->error_description, "bad");

  struct Case {
    std::string body;
    std::string want_error;
  };
  const Case bad[] = {
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {"<html>", "invalid JSON: "},
      {R"({"access_token":"half-a-secret)", "invalid JSON: "},
      {"[1]", "json: cannot unmarshal array into token response"},
      {R"({"expires_in":"3600"})", "json: cannot unmarshal string into field \"expires_in\""},
      {R"({"expires_in":36.5})", "json: cannot unmarshal number 36.5 into field \"expires_in\""},
      {R"({"access_token":7})", "json: cannot unmarshal number 7 into field \"access_token\""},
  };
  for (const Case& c : bad) {
    auto decoded = decodeTokenResponse(c.body);
    ASSERT_FALSE(decoded) << c.body;
    EXPECT_THAT(decoded.error().message(), StartsWith(c.want_error)) << c.body;
    EXPECT_THAT(decoded.error().message(), Not(HasSubstr("half-a-secret")));
  }
}

TEST(DecodeTest, CurrentUsers) {
  struct Case {
    std::string body;
    std::string want_id;
    std::string want_error;  // prefix; empty for success
  };
  const Case cases[] = {
      {R"({"id":"u123","roles":["admin"]})", "u123", ""},
      {R"({"roles":[]})", "", ""},
      {R"({"id":null,"roles":null})", "", ""},
      {R"({"id":42})", "", "json: cannot unmarshal number 42 into field \"id\" of type string"},
      {R"({"id":"u","roles":"admin"})", "", "json: cannot unmarshal string into field \"roles\""},
      {R"({"id":"u","roles":[1]})", "", "json: cannot unmarshal number 1 into field \"roles\""},
      {"null", "", "json: cannot unmarshal null into current user"},
  };
  for (const Case& c : cases) {
    auto user = decodeCurrentUser(c.body);
    if (c.want_error.empty()) {
      ASSERT_TRUE(user) << c.body << ": " << user.error().message();
      EXPECT_EQ(user->id, c.want_id);
    } else {
      ASSERT_FALSE(user) << c.body;
      EXPECT_THAT(user.error().message(), StartsWith(c.want_error));
    }
  }
}

TEST(CacheTextTest, EncodesInFieldOrderWithLocalOffsetAndTrimmedFraction) {
  NimbSession session;
  session.ProviderURL = "http://id.example/a?x=<1>&y";
  session.BaseURL = "http://svc.example/api";
  session.ClientID = "c-0123456789";
  session.Token = platform::Secret("tok");
  auto when = ParseRFC3339("2021-04-20T09:31:12.5Z");
  ASSERT_TRUE(when);
  session.ExpireTime = *when;
  struct Case {
    const char* tz;
    std::string want_time;
  };
  for (const Case& c :
       {Case{"UTC0", "2021-04-20T09:31:12.5Z"}, Case{"XST-2", "2021-04-20T11:31:12.5+02:00"},
        Case{"YST5", "2021-04-20T04:31:12.5-05:00"}}) {
    testsupport::ScopedEnv env;
    env.Set("TZ", c.tz);
    EXPECT_EQ(encodeSession(session).reveal(),
              "{\"provider-url\":\"http://id.example/a?x=\\u003c1\\u003e\\u0026y\","
              "\"base-url\":\"http://svc.example/api\",\"client-id\":\"c-0123456789\","
              "\"token\":\"tok\",\"expire-time\":\"" +
                  c.want_time + "\"}")
        << c.tz;
    NimbSession decoded;
    ASSERT_TRUE(decodeSession(encodeSession(session).reveal(), decoded));
    EXPECT_EQ(decoded.ProviderURL, session.ProviderURL);
    EXPECT_EQ(decoded.Token, session.Token);
    EXPECT_EQ(decoded.ExpireTime, session.ExpireTime);
  }
}

TEST(CacheTextTest, TimesAndDecodingFailures) {
  testsupport::ScopedEnv env;
  env.Set("TZ", "UTC0");
  struct TimeCase {
    std::string text;
    std::string want;  // formatted back; "" for a parse error
  };
  const TimeCase times[] = {
      {"2021-04-20T11:31:12+02:00", "2021-04-20T09:31:12Z"},
      {"2021-04-20T09:31:12.000000001Z", "2021-04-20T09:31:12.000000001Z"},
      {"2021-04-20T09:31:12.120z", "2021-04-20T09:31:12.12Z"},
      {"2020-02-29T23:59:59-01:30", "2020-03-01T01:29:59Z"},
      {"2021-02-29T00:00:00Z", ""},
      {"2021-04-20 09:31:12Z", ""},
      {"2021-04-20T09:31:12", ""},
      {"2021-04-20T09:31:12.Z", ""},
      {"2021-04-20T09:31:12.1234567890Z", ""},
  };
  for (const TimeCase& c : times) {
    auto when = ParseRFC3339(c.text);
    if (c.want.empty()) {
      EXPECT_FALSE(when) << c.text;
    } else {
      ASSERT_TRUE(when) << c.text;
      EXPECT_EQ(FormatRFC3339(*when), c.want);
    }
  }
  EXPECT_EQ(FormatReadable(*ParseRFC3339("2021-04-20T09:31:12.5Z")),
            "2021-04-20 09:31:12.5 +0000 UTC");

  NimbSession session;
  session.BaseURL = "configured";
  ASSERT_TRUE(decodeSession(R"({"token":"t","unknown":1})", session));
  EXPECT_EQ(session.BaseURL, "configured");  // absent members keep their values
  for (const char* bad : {R"({"base-url":5})", R"({"expire-time":"yesterday"})", "[]", ""}) {
    NimbSession s;
    EXPECT_FALSE(decodeSession(bad, s)) << bad;
  }
}

// A token provider on loopback whose answers tests choose.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TMPDIR", tmp_.path());
    provider_.Post("/token", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      // Lets the server stop at once although the client keeps connections.
      res.set_header("Connection", "close");
      res.status = status_;
      res.set_content(body_ + (numbered_ ? std::to_string(++issued_) + "\"}" : ""), content_type_);
    });
    provider_.Start();
    auth_.ProviderURL = provider_.url() + "/oauth2/default?tenant=7";
    auth_.BaseURL = "http://svc.example/api";
    auth_.ClientID = "test-client-0123456789";
    auth_.ClientSecret = platform::Secret("s3cr3t value");
    key_ = CacheKey(auth_.ClientSecret);
    path_ = tmp_.path() + "/vedorez_0123456789";
  }
  // The provider answers 200 with a new token each time.
  void IssueTokens(int expires_in) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = 200;
    numbered_ = true;
    content_type_ = "application/json";
    body_ = "{\"token_type\":\"Bearer\",\"expires_in\":" + std::to_string(expires_in) +
            ",\"access_token\":\"token-";
  }
  void Answer(int status, const std::string& body, const std::string& type = "application/json") {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    numbered_ = false;
    body_ = body;
    content_type_ = type;
  }
  size_t Requests() const { return provider_.requests().size(); }
  platform::Result<platform::Secret> OpenCache(const platform::Secret& key) const {
    int fd = ::open(path_.c_str(), O_RDONLY);
    auto text = decrypt(key, fd);
    ::close(fd);
    return text;
  }

  testsupport::ScratchDir tmp_;
  testsupport::ScopedEnv env_;
  testsupport::LoopbackServer provider_;
  config::AuthSection auth_;
  platform::Secret key_;
  std::string path_;

  std::mutex mu_;
  int status_ = 200;
  bool numbered_ = false;
  int issued_ = 0;
  std::string body_;
  std::string content_type_ = "application/json";
};

TEST_F(SessionTest, FetchesOnceThenServesFromTheSealedCache) {
  IssueTokens(3600);
  auto first = New(auth_, key_, kDirect);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Token.reveal(), "token-1");
  EXPECT_EQ(first->BaseURL, auth_.BaseURL);
  EXPECT_GT(first->ExpireTime, Clock::now() + std::chrono::minutes(59));

  ASSERT_EQ(Requests(), 1u);
  const testsupport::RecordedRequest sent = provider_.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/token?tenant=7");
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.body,
            "client_id=test-client-0123456789&client_secret=s3cr3t+value"
            "&grant_type=client_credentials");

  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto text = OpenCache(key_);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_THAT(text->reveal(),
              StartsWith("{\"provider-url\":\"" + auth_.ProviderURL +
                         "\",\"base-url\":\"http://svc.example/api\",\"client-id\":"
                         "\"test-client-0123456789\",\"token\":\"token-1\",\"expire-time\":\""));

  auto second = New(auth_, key_, kDirect);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Token.reveal(), "token-1");
  EXPECT_EQ(Requests(), 1u);
  // Nothing but the cache and its lock file is left in the directory.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
    names.insert(e.path().filename());
  }
  EXPECT_EQ(names, (std::set<std::string>{"vedorez_0123456789", "vedorez_0123456789.lock"}));
}

TEST_F(SessionTest, ExpiredTokenRenewedKeepingStoredUrls) {
  IssueTokens(0);
  ASSERT_TRUE(New(auth_, key_, kDirect));
  auto renewed = New(auth_, key_, kDirect);
  ASSERT_TRUE(renewed) << renewed.error().message();
  EXPECT_EQ(renewed->Token.reveal(), "token-2");
  EXPECT_EQ(renewed->BaseURL, auth_.BaseURL);
  EXPECT_EQ(Requests(), 2u);
}

// A valid token cached for another provider, base URL or client ID is not
// used: the configured provider is asked and the cache names the configured
// service and client.
TEST_F(SessionTest, SessionOfAnotherServiceIsReplaced) {
  IssueTokens(3600);
  ASSERT_TRUE(New(auth_, key_, kDirect));
  testing::LogCapture log;
  config::AuthSection moved = auth_;
  moved.BaseURL = "http://elsewhere.example/api";
  auto session = New(moved, key_, kDirect);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->Token.reveal(), "token-2");
  EXPECT_EQ(session->BaseURL, moved.BaseURL);
  EXPECT_THAT(log.Text(), HasSubstr("cached session is for another service"));
  auto text = OpenCache(key_);
  ASSERT_TRUE(text);
  EXPECT_THAT(text->reveal(), HasSubstr("\"base-url\":\"http://elsewhere.example/api\""));

  config::AuthSection other_provider = moved;
  other_provider.ProviderURL = provider_.url() + "/other";
  auto again = New(other_provider, key_, kDirect);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Token.reveal(), "token-3");
  EXPECT_EQ(again->ProviderURL, other_provider.ProviderURL);
  EXPECT_EQ(Requests(), 3u);

  // Another client ID naming the same file, with the same secret.
  config::AuthSection other_client = other_provider;
  other_client.ClientID = "other-client-0123456789";
  auto other = New(other_client, key_, kDirect);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Token.reveal(), "token-4");
  EXPECT_EQ(other->ClientID, other_client.ClientID);
  EXPECT_THAT(log.Text(), HasSubstr("cached session is for another client ID"));
  EXPECT_THAT(OpenCache(key_)->reveal(), HasSubstr("\"client-id\":\"other-client-0123456789\""));
  ASSERT_TRUE(New(other_client, key_, kDirect));
  EXPECT_EQ(Requests(), 4u);
}

// A token is due a tenth of its lifetime (read from the cache file's age)
// before it expires, at most 60 s before.
TEST_F(SessionTest, TokenDueBeforeItExpires) {
  IssueTokens(50);
  ASSERT_TRUE(New(auth_, key_, kDirect));
  ASSERT_TRUE(New(auth_, key_, kDirect));
  EXPECT_EQ(Requests(), 1u);  // 45 s before it is due
  // Written an hour ago, the token lived an hour: 50 s left is within 60 s.
  struct timeval past[2];
  past[0].tv_sec = past[1].tv_sec = time(nullptr) - 3600;
  past[0].tv_usec = past[1].tv_usec = 0;
  ASSERT_EQ(::utimes(path_.c_str(), past), 0);
  auto renewed = New(auth_, key_, kDirect);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->Token.reveal(), "token-2");
  EXPECT_EQ(Requests(), 2u);

  const auto t0 = Clock::now();
  EXPECT_EQ(renewAt(t0 + std::chrono::seconds(10), t0), t0 + std::chrono::seconds(9));
  EXPECT_EQ(renewAt(t0 + std::chrono::hours(1), t0),
            t0 + std::chrono::hours(1) - std::chrono::seconds(60));
  EXPECT_EQ(renewAt(t0, t0 + std::chrono::seconds(5)), t0);
}

// A token without a lifetime serves every request of the run that fetched
// it; the next run, or an error response by the service, fetches another.
TEST_F(SessionTest, TokenWithoutLifetimeServesItsRun) {
  for (const char* lifetime : {"", ",\"expires_in\":0", ",\"expires_in\":-30"}) {
    SCOPED_TRACE(lifetime);
    std::filesystem::remove(path_);
    const size_t before = Requests();
    Answer(200, std::string(R"({"access_token":"short-lived")") + lifetime + "}");
    auto session = New(auth_, key_, kDirect);
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_LE(session->ExpireTime, Clock::now());
    for (int request = 0; request < 5; ++request) {
      EXPECT_EQ(session->keeper->Token().reveal(), "short-lived");
    }
    EXPECT_EQ(Requests(), before + 1);

    IssueTokens(0);
    auto renewed = session->keeper->RenewAfter(platform::Secret("short-lived"));
    ASSERT_TRUE(renewed) << renewed.error().message();
    ASSERT_TRUE(*renewed);
    EXPECT_THAT((*renewed)->reveal(), StartsWith("token-"));
    EXPECT_EQ(session->keeper->Token(), **renewed);
    EXPECT_EQ(Requests(), before + 2);

    auto next_run = New(auth_, key_, kDirect);
    ASSERT_TRUE(next_run);
    EXPECT_FALSE(next_run->Token == **renewed);
    EXPECT_EQ(Requests(), before + 3);
  }
}

// After a 401 the keeper renews a cached token once: later refusals of the
// same token need no fetch, an error response of the renewed one is final, and
// another run's renewal found in the cache is taken without a fetch.
TEST_F(SessionTest, KeeperRenewsARefusedTokenOnce) {
  IssueTokens(3600);
  ASSERT_TRUE(New(auth_, key_, kDirect));  // token-1, cached
  auto session = New(auth_, key_, kDirect);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->keeper);
  TokenKeeper& keeper = *session->keeper;
  EXPECT_EQ(keeper.Token().reveal(), "token-1");

  auto renewed = keeper.RenewAfter(platform::Secret("token-1"));
  ASSERT_TRUE(renewed) << renewed.error().message();
  ASSERT_TRUE(*renewed);
  EXPECT_EQ((*renewed)->reveal(), "token-2");
  EXPECT_EQ((*keeper.RenewAfter(platform::Secret("token-1")))->reveal(), "token-2");
  EXPECT_EQ(Requests(), 2u);
  NimbSession copy = *session;
  EXPECT_EQ(copy.keeper->Token().reveal(), "token-2");
  // The renewed token refused too: no further fetch in this run.
  auto final_refusal = keeper.RenewAfter(platform::Secret("token-2"));
  ASSERT_TRUE(final_refusal);
  EXPECT_FALSE(*final_refusal);
  EXPECT_EQ(Requests(), 2u);

  // Another run renewed the cache: its token is taken without a fetch.
  auto other = New(auth_, key_, kDirect);  // token-2, cached
  ASSERT_TRUE(other);
  ASSERT_TRUE(Renew(auth_, key_, kDirect));  // token-3
  EXPECT_EQ((*other->keeper->RenewAfter(platform::Secret("token-2")))->reveal(), "token-3");
  EXPECT_EQ(Requests(), 3u);

  auto third = New(auth_, key_, kDirect);  // token-3, cached
  ASSERT_TRUE(third);
  Answer(401, R"({"error":"invalid_client"})");
  auto failed = third->keeper->RenewAfter(platform::Secret("token-3"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("token request failed: 401"));
}

TEST_F(SessionTest, ChangedSecretRefetchesWithConfiguredUrls) {
  IssueTokens(3600);
  ASSERT_TRUE(New(auth_, key_, kDirect));
  config::AuthSection changed = auth_;
  changed.ClientSecret = platform::Secret("another secret");
  changed.BaseURL = "http://elsewhere.example/api";
  platform::Secret new_key = CacheKey(changed.ClientSecret);
  auto session = New(changed, new_key, kDirect);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->Token.reveal(), "token-2");
  EXPECT_EQ(session->BaseURL, "http://elsewhere.example/api");
  EXPECT_THAT(provider_.requests().back().body, HasSubstr("client_secret=another+secret"));
  EXPECT_FALSE(OpenCache(key_));
  EXPECT_TRUE(OpenCache(new_key));
}

TEST_F(SessionTest, RefreshAlwaysFetchesEvenWithAValidToken) {
  IssueTokens(3600);
  ASSERT_TRUE(New(auth_, key_, kDirect));
  auto renewed = Renew(auth_, key_, kDirect);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->Token.reveal(), "token-2");
  EXPECT_EQ(Requests(), 2u);
  auto cached = New(auth_, key_, kDirect);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Token.reveal(), "token-2");
  EXPECT_EQ(Requests(), 2u);
}

TEST_F(SessionTest, FailedLoginsLeaveAnEmptyCacheAndAskAgain) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string want;
  };
  const Case cases[] = {
      {401, R"({"error":"invalid_client","error_description":"client authentication failed"})",
       "application/json",
       "token request failed: 401 Unauthorized: invalid_client (client authentication failed)"},
      {400, R"({"error":"invalid_request"})", "application/json",
       "token request failed: 400 Bad Request: invalid_request"},
      {200, R"({"token_type":"Bearer"})", "application/json", "token request failed: 200 OK"},
      {500, R"({"message":"down"})", "application/json",
       "token request failed: 500 Internal Server Error"},
      {200, "<html><body>login</body></html>", "text/html", "invalid JSON: "},
      {200, "", "application/json", "unexpected end of JSON input"},
  };
  size_t requests = 0;
  for (const Case& c : cases) {
    Answer(c.status, c.body, c.type);
    for (int run = 0; run < 2; ++run) {
      auto session = New(auth_, key_, kDirect);
      ASSERT_FALSE(session) << c.body;
      EXPECT_THAT(session.error().message(), StartsWith(c.want));
      EXPECT_EQ(Requests(), ++requests);
      EXPECT_EQ(Slurp(path_), "");
    }
  }
}

// An error response names its status, and the provider's message only masked,
// escaped and short: in the error and in the trace.
TEST_F(SessionTest, RefusalsNameTheStatusAndMaskTheProvidersWords) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl";
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string want;
  };
  const Case cases[] = {
      {404, "<html><body><h1>Not Found</h1></body></html>", "text/html",
       "token request failed: 404 Not Found"},
      {401,
       R"({"error":"invalid_client","error_description":"secret s3cr3t value is wrong\u001b[31m"})",
       "application/json",
       "token request failed: 401 Unauthorized: invalid_client (secret [MASKED] is "
       "wrong\\x1b[31m)"},
      {400, "bad assertion " + jwt + " token=abc123\n", "text/plain",
       "token request failed: 400 Bad Request: bad assertion [MASKED] token=[MASKED]"},
      {400, std::string(300, 'w'), "text/plain",
       "token request failed: 400 Bad Request: " + std::string(197, 'w') + "..."},
      {502, "line one\nline two\n", "text/plain", "token request failed: 502 Bad Gateway"},
      {200, R"({"error":"no token for you"})", "application/json",
       "token request failed: 200 OK: no token for you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer(c.status, c.body, c.type);
    testing::LogCapture log;
    auto session = New(auth_, key_, kDirect);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), c.want);
    const std::string lines = log.Text();
    EXPECT_THAT(lines, HasSubstr("Token response: "));
    for (const std::string& secret : {std::string("s3cr3t"), jwt, std::string("abc123"),
                                      std::string("\x1b"), std::string(201, 'w')}) {
      EXPECT_THAT(lines, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(SessionTest, UnreachableProviderAndBadUrlsFailWithoutCaching) {
  auth_.ProviderURL = "http://127.0.0.1:1/oauth";
  auto refused = New(auth_, key_, kDirect);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), StartsWith("Post \"http://127.0.0.1:1/token\": "));
  EXPECT_EQ(Slurp(path_), "");

  auth_.ProviderURL = "not a url";
  auto bad = New(auth_, key_, kDirect);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse \"not a url\": invalid URI for request");

  auth_.ClientID = "app-short";
  std::filesystem::remove(path_);
  EXPECT_FALSE(New(auth_, key_, kDirect));
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(SessionTest, UndecodableCacheTextIsAnErrorNamingTheFileAndStaysUntouched) {
  for (const auto& [text, want] :
       {std::pair<std::string, std::string>{"{\"token\":5}", "json: cannot unmarshal number"},
        {"{\"token\":", "invalid JSON: "}}) {
    std::filesystem::remove(path_);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(encrypt(platform::Secret(text), key_, fd));
    ::close(fd);
    std::string before = Slurp(path_);
    auto session = New(auth_, key_, kDirect);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error().message(),
                StartsWith("token cache " + path_ + " holds no valid session: " + want));
    EXPECT_THAT(session.error().message(), ::testing::EndsWith("; remove it"));
    EXPECT_EQ(Slurp(path_), before);
  }
  EXPECT_EQ(Requests(), 0u);
}

// The run's session is refused, before any request, when the configuration
// lacks a setting; otherwise it is New's with the run's settings and key.
TEST_F(SessionTest, SessionForChecksTheRunsSettingsFirst) {
  IssueTokens(3600);
  rest::Run run;
  run.settings.config.Auth = auth_;
  run.cache_key = key_;
  run.settings.source.file = "vedorez.yml";
  run.settings.source.context.known = {config::kDefaultContext};
  run.settings.source.keys = {"auth.provider_url", "auth.base_url", "auth.client_id"};
  auto refused = SessionFor(run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "config file vedorez.yml: no auth.client_secret");
  EXPECT_EQ(Requests(), 0u);

  run.settings.source.keys.insert("auth.client_secret");
  auto session = SessionFor(run);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->Token.reveal(), "token-1");
  auto cached = OpenCache(key_);
  ASSERT_TRUE(cached) << "sealed with the run's key";
}

TEST_F(SessionTest, SymlinkAtTheCachePathIsRefusedAndNeverWrittenThrough) {
  IssueTokens(3600);
  std::string target = tmp_.path() + "/victim";
  std::ofstream(target) << "precious";
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  for (bool renew : {false, true}) {
    auto session = renew ? Renew(auth_, key_, kDirect) : New(auth_, key_, kDirect);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(),
              "token cache " + path_ + " is a symbolic link, not a regular file; remove it");
  }
  EXPECT_EQ(Requests(), 0u);
  EXPECT_EQ(Slurp(target), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
}

TEST_F(SessionTest, TracesMaskEverySecret) {
  IssueTokens(3600);
  Answer(200, R"({"access_token":"tok-abc","refresh_token":"ref-xyz","expires_in":60})");
  testing::LogCapture log;
  ASSERT_TRUE(New(auth_, key_, kDirect));
  ASSERT_TRUE(New(auth_, key_, kDirect));
  // A form-encoded answer, and an identity token.
  Answer(200, "access_token=tok-form&scope=all&id_token=id-xyz&expires_in=60",
         "application/x-www-form-urlencoded");
  EXPECT_FALSE(Renew(auth_, key_, kDirect));
  Answer(200, R"({"access_token":"tok-abc","id_token":"id-xyz","expires_in":60})");
  ASSERT_TRUE(Renew(auth_, key_, kDirect));
  std::string lines = log.Text();
  for (const char* want :
       {"token file path: ", "Token response: ", "generated a new token [[MASKED]]",
        "NimbSession object: {ProviderURL:", "Token:[MASKED]", "encrypting with key: [MASKED]",
        "decrypting with key: [MASKED]"}) {
    EXPECT_THAT(lines, HasSubstr(want));
  }
  for (const std::string& secret :
       {std::string("tok-abc"), std::string("ref-xyz"), std::string("s3cr3t"), key_.reveal(),
        std::string("tok-form"), std::string("id-xyz")}) {
    EXPECT_THAT(lines, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace cmd::rest
