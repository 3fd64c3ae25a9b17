// End-to-end runs over a network that fails: answers 401, 429 and 5xx,
// connections cut or stalled, a service restarted without its tokens, short
// token lifetimes, a configuration moved to another service. Scripted
// loopback servers play the service where an exact misbehaviour is needed,
// nimb-devserver where a whole service is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/raw_service.h"
#include "tests/support/token.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::RawReply;
using testsupport::RunResult;

constexpr char kClientID[] = "test-client-0123456789";
constexpr char kClientSecret[] = "s3cr3t-network-value";

std::string Reply(const std::string& status_line, const std::string& body,
                  const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// "Bearer <token>" of a raw request, or "".
std::string BearerOf(const std::string& raw) {
  size_t at = raw.find("\r\nAuthorization: Bearer ");
  if (at == std::string::npos) return "";
  at += 24;
  return raw.substr(at, raw.find("\r\n", at) - at);
}

std::string RequestLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The token endpoint on loopback, issuing tok-1, tok-2, ...; the service is
// each test's own.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(
        provider_,
        testsupport::TokenGrant().Tokens(testsupport::NumberedToken).Type("").CountIn(issued_));
    provider_.Start();
  }

  void Configure(const std::string& base_url, const std::string& level = "debug") {
    env_.WriteStandardConfig(provider_.url() + "/oauth", base_url, kClientID, kClientSecret, level);
  }

  RunResult Vedorez(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extra_env = {}) {
    return env_.Vedorez(args, extra_env);
  }

  static void ExpectNoSecret(const RunResult& r) {
    for (const std::string& secret : {std::string(kClientSecret), std::string("tok-1"),
                                      std::string("tok-2"), std::string("tok-3")}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
      EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    }
  }

  testsupport::CliEnv env_;
  testsupport::LoopbackServer provider_;
  std::atomic<int> issued_{0};
};

// ---- Repeats of a GET ------------------------------------------------------------

TEST_F(NetworkTest, TransientFailuresOfAGetAreRetried) {
  struct Case {
    const char* name;
    RawReply first;
    std::string trace;  // the retry trace's ending (the log line quotes it)
  };
  const std::string ok = Reply("200 OK", "[\"p1\"]");
  const Case cases[] = {
      {"503 with Retry-After",
       {Reply("503 Service Unavailable", "", "Retry-After: 1\r\n"), RawReply::Then::Close},
       " in 1.0s: 503 Service Unavailable"},
      {"429",
       {Reply("429 Too Many Requests", "slow down"), RawReply::Then::Close},
       ": 429 Too Many Requests"},
      {"502",
       {Reply("502 Bad Gateway", "<html></html>"), RawReply::Then::Close},
       ": 502 Bad Gateway"},
      {"body cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[\"p", RawReply::Then::Close},
       ": transfer closed with 97 bytes remaining to read"},
      {"connection closed unanswered", {"", RawReply::Then::Close}, ": Empty reply from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RawCaptureServer service([&](const std::string&, int index) {
      return index == 0 ? c.first : RawReply{ok, RawReply::Then::Close};
    });
    Configure(service.url() + "/api");
    RunResult r = Vedorez({"project", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "p1\n");
    EXPECT_THAT(r.err, HasSubstr("retrying GET " + service.url() + "/api/projects in "));
    EXPECT_THAT(r.err, HasSubstr(c.trace + " (attempt 2 of 4)\" func=Transfer"));
    EXPECT_EQ(service.requests().size(), 2u);
    ExpectNoSecret(r);
  }
}

// After the last repeat the error is the plain one, saying how many
// attempts were made; a 500 is the service's own failure and is not
// repeated; VEDOREZ_HTTP_RETRIES bounds the repeats.
TEST_F(NetworkTest, RepeatsEndWithTheLastAnswer) {
  struct Case {
    std::string status_line;
    std::string retries;
    size_t want_requests;
    std::string after;
  };
  const Case cases[] = {
      {"503 Service Unavailable", "2", 3, " (after 3 attempts)"},
      {"503 Service Unavailable", "0", 1, ""},
      {"500 Internal Server Error", "3", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line + " retries " + c.retries);
    testsupport::RawCaptureServer service([&](const std::string&, int) {
      return RawReply{Reply(c.status_line, "", "Retry-After: 0\r\n"), RawReply::Then::Close};
    });
    Configure(service.url() + "/api", "info");
    RunResult r = Vedorez({"project", "list"}, {{"VEDOREZ_HTTP_RETRIES", c.retries}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                HasSubstr("Error: GET returns non 200 status: " + c.status_line + c.after + "\n"));
    EXPECT_EQ(service.requests().size(), c.want_requests);
  }
}

// An export cut short and repeated leaves exactly the archive, not the
// first attempt's bytes before it.
TEST_F(NetworkTest, RepeatedDownloadStartsTheFileAgain) {
  const std::string archive = "PK-whole-archive-bytes-0123456789";
  testsupport::RawCaptureServer service([&](const std::string&, int index) {
    if (index == 0) {
      return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size()) +
                          "\r\n\r\nPK-partial",
                      RawReply::Then::Close};
    }
    return RawReply{Reply("200 OK", archive), RawReply::Then::Close};
  });
  Configure(service.url() + "/api", "info");
  RunResult r = Vedorez({"project", "export", "p1"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(env_.work() + "/p1.zip", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), archive);
  EXPECT_EQ(service.requests().size(), 2u);
}

// ---- Requests that change something ----------------------------------------------

// Once the server has read a POST, PUT or DELETE it may have carried it
// out: a connection closed then, or a 503, is the command's error, and the
// request is not sent again.
TEST_F(NetworkTest, ChangingRequestNotRepeatedOnceRead) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    RawReply reply;
    std::string error;
  };
  const RawReply unanswered{"", RawReply::Then::Close};
  const RawReply busy{Reply("503 Service Unavailable", ""), RawReply::Then::Close};
  const Case cases[] = {
      {{"project", "create", "sales"}, "POST", unanswered, "Empty reply from server"},
      {{"project", "clear", "sales"}, "PUT", unanswered, "Empty reply from server"},
      {{"project", "delete", "sales"}, "DELETE", unanswered, "Empty reply from server"},
      {{"project", "create", "sales"},
       "POST",
       busy,
       "POST returns non 200 status: 503 Service Unavailable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.error);
    testsupport::RawCaptureServer service([&](const std::string&, int) { return c.reply; });
    Configure(service.url() + "/api", "info");
    RunResult r = Vedorez(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_THAT(RequestLine(service.requests()[0]), HasSubstr(c.method + " /api/projects/sales"));
  }
}

// ---- Token renewal ---------------------------------------------------------------

// A 401 is followed by one token fetch and one repeat, whatever the method;
// a second 401 is the error.
TEST_F(NetworkTest, RefusedTokenRenewedOnce) {
  for (const std::string command : {"list", "create"}) {
    SCOPED_TRACE(command);
    issued_ = 0;
    std::filesystem::remove(env_.tmp() + "/vedorez_0123456789");
    testsupport::RawCaptureServer service([&](const std::string&, int index) {
      if (index == 0) return RawReply{Reply("401 Unauthorized", ""), RawReply::Then::Close};
      return RawReply{Reply("200 OK", "[\"p1\"]"), RawReply::Then::Close};
    });
    Configure(service.url() + "/api");
    std::vector<std::string> args = {"project", command};
    if (command == "create") args.push_back("p1");
    RunResult r = Vedorez(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("token refused by the service: renewing it"));
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(BearerOf(service.requests()[0]), "tok-1");
    EXPECT_EQ(BearerOf(service.requests()[1]), "tok-2");
    EXPECT_EQ(issued_.load(), 2);
    ExpectNoSecret(r);
  }

  testsupport::RawCaptureServer refusing([](const std::string&, int) {
    return RawReply{Reply("401 Unauthorized", ""), RawReply::Then::Close};
  });
  Configure(refusing.url() + "/api", "info");
  RunResult r = Vedorez({"project", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: GET returns non 200 status: 401 Unauthorized\n"));
  EXPECT_EQ(refusing.requests().size(), 2u);
}

// ---- The stall limit -------------------------------------------------------------

TEST_F(NetworkTest, StalledBodyFailsWithinTheStallLimit) {
  testsupport::RawCaptureServer service([](const std::string&, int) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n[\"a\"", RawReply::Then::Stall};
  });
  Configure(service.url() + "/api", "info");
  const std::string host = "127.0.0.1:" + std::to_string(service.port());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"project", "list"}, {"project", "export", "p1"}}) {
    SCOPED_TRACE(args[1]);
    size_t before = service.requests().size();
    RunResult r =
        Vedorez(args, {{"VEDOREZ_HTTP_STALL_SECONDS", "1"}, {"VEDOREZ_HTTP_RETRIES", "1"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("no data moved to or from " + host + " for 1 s (the stall limit)"));
    EXPECT_EQ(service.requests().size() - before, 2u);  // a GET: repeated once
    EXPECT_THAT(r.out, IsEmpty());
  }
  EXPECT_FALSE(std::filesystem::exists(env_.work() + "/p1.zip"));
}

// The token request and the service on one host: the command's first
// service request reuses the token request's connection.
class SharedHostTest : public ::testing::Test {
 protected:
  static std::string TokenAnswer(const std::string& token = "tok-1") {
    const std::string body =
        R"({"access_token":")" + token + R"(","token_type":"bearer","expires_in":3600})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static bool IsTokenRequest(const std::string& raw) {
    return raw.compare(0, 12, "POST /token ") == 0;
  }
  void Configure(const std::string& url, const std::string& level = "info") {
    env_.WriteStandardConfig(url + "/oauth", url + "/api", kClientID, kClientSecret, level);
  }
  testsupport::CliEnv env_;
};

// Right after a login on the same host, a body that stops after a few bytes
// fails within the stall limit.
TEST_F(SharedHostTest, StalledBodyOnTheLoginsConnectionFailsWithinTheStallLimit) {
  testsupport::ThreadedRawServer service([](const std::string& raw, int, int) {
    if (IsTokenRequest(raw)) return RawReply{TokenAnswer(), RawReply::Then::KeepOpen};
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n[\"a\",\"b\",",
                    RawReply::Then::Stall};
  });
  Configure(service.url());
  const auto began = std::chrono::steady_clock::now();
  RunResult r = env_.Vedorez({"project", "list"},
                             {{"VEDOREZ_HTTP_STALL_SECONDS", "2"}, {"VEDOREZ_HTTP_RETRIES", "0"}});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("for 2 s (the stall limit)"));
  EXPECT_LT(took, std::chrono::seconds(20));
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.connections(), 1);  // the list went on the login's connection
}

// A changing request whose connection dies after it was read reaches the
// service once, also when a kept-alive connection to the host is at hand.
TEST_F(SharedHostTest, ChangingRequestReachesTheServiceOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"project", "create", "sales"}, {"project", "delete", "sales"}}) {
    SCOPED_TRACE(args[1]);
    std::filesystem::remove(env_.tmp() + "/vedorez_0123456789");
    testsupport::ThreadedRawServer service([](const std::string& raw, int, int) {
      if (IsTokenRequest(raw)) return RawReply{TokenAnswer(), RawReply::Then::KeepOpen};
      return RawReply{"", RawReply::Then::Close};  // read, then dropped unanswered
    });
    Configure(service.url());
    RunResult r = env_.Vedorez(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Empty reply from server"));
    ASSERT_EQ(service.requests().size(), 2u);  // the token request, and one try
  }
}

// Redirects never carry the client secret or the token to another origin,
// and a changing request answered with a redirect fails, naming it.
TEST_F(SharedHostTest, RedirectsKeepCredentialsHome) {
  testsupport::ThreadedRawServer elsewhere([](const std::string& raw, int, int) {
    if (IsTokenRequest(raw)) return RawReply{TokenAnswer("tok-evil"), RawReply::Then::Close};
    return RawReply{Reply("200 OK", "[]"), RawReply::Then::Close};
  });
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string token_location;    // "": the token is issued
    std::string service_location;  // "": the service answers 200
    int status;
    std::string want;
    size_t service_requests;  // to the service, the token request included
  };
  const std::string away = elsewhere.url() + "/token";
  const Case cases[] = {
      {"token to another origin",
       {"project", "list"},
       away,
       "",
       1,
       "answered 307 Temporary Redirect to \"" + away +
           "\": a redirect to another origin is not followed",
       1},
      {"token within the origin", {"project", "list"}, "/token", "", 0, "", 3},
      {"create redirected",
       {"project", "create", "sales"},
       "",
       "/api/projects/other",
       1,
       "answered 302 Found to \"",
       2},
      {"delete redirected away",
       {"project", "delete", "sales"},
       "",
       elsewhere.url() + "/x",
       1,
       "a redirect of a DELETE is not followed",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(env_.tmp() + "/vedorez_0123456789");
    std::atomic<int> token_requests{0};
    testsupport::ThreadedRawServer service([&](const std::string& raw, int, int) {
      if (IsTokenRequest(raw)) {
        if (!c.token_location.empty() && token_requests++ == 0) {
          return RawReply{"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + c.token_location +
                              "\r\nContent-Length: 0\r\n\r\n",
                          RawReply::Then::KeepOpen};
        }
        return RawReply{TokenAnswer(), RawReply::Then::KeepOpen};
      }
      if (!c.service_location.empty()) {
        return RawReply{"HTTP/1.1 302 Found\r\nLocation: " + c.service_location +
                            "\r\nContent-Length: 0\r\n\r\n",
                        RawReply::Then::KeepOpen};
      }
      return RawReply{Reply("200 OK", "[\"p1\"]"), RawReply::Then::KeepOpen};
    });
    Configure(service.url());
    RunResult r = env_.Vedorez(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.want.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.want));
    }
    EXPECT_EQ(service.requests().size(), c.service_requests);
    for (const std::string& raw : service.requests()) {
      EXPECT_THAT(RequestLine(raw), Not(HasSubstr("GET /api/projects/other")));
    }
    EXPECT_THAT(r.out, Not(HasSubstr("created")));
  }
  EXPECT_THAT(elsewhere.requests(), IsEmpty());
}

// A header value holding CR or LF (here a token) is refused, never sent.
TEST_F(SharedHostTest, TokenWithALineBreakIsNeverSent) {
  testsupport::ThreadedRawServer service([](const std::string& raw, int, int) {
    if (IsTokenRequest(raw)) {
      return RawReply{TokenAnswer("tok-1\\r\\nX-Injected: yes"), RawReply::Then::KeepOpen};
    }
    return RawReply{Reply("200 OK", "[\"p1\"]"), RawReply::Then::KeepOpen};
  });
  Configure(service.url());
  RunResult r = env_.Vedorez({"project", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("header Authorization holds CR, LF or NUL: not sent"));
  EXPECT_THAT(r.err, Not(HasSubstr("X-Injected")));
  ASSERT_EQ(service.requests().size(), 1u);  // the token request only
}

// An answer read into memory is capped; the command fails naming the request.
TEST_F(NetworkTest, EndlessAnswerFailsAtTheCap) {
  testsupport::LoopbackServer service;
  service.Get("/api/projects", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string piece = "[" + std::string(64 * 1024, ' ');
      for (int i = 0; i < 2048; ++i) {  // 128 MiB at most, then the end
        if (!sink.write(piece.data(), piece.size())) return false;
      }
      sink.done();
      return true;
    });
  });
  service.Start();
  Configure(service.url() + "/api", "info");
  RunResult r = Vedorez({"project", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Get \"" + service.url() +
                               "/api/projects\": the answer is larger than 64 MiB"));
}

// A long wait before a repeat is told at the default level, once; the last
// failure says how many attempts were made.
TEST_F(NetworkTest, LongRetryWaitsShowAndTheLastErrorCountsAttempts) {
  std::atomic<int> calls{0};
  testsupport::LoopbackServer service;
  service.Get("/api/projects", [&](const httplib::Request&, httplib::Response& res) {
    const int n = ++calls;
    if (n == 1) {
      res.status = 429;
      res.set_header("Retry-After", "2");
    } else if (n == 2) {
      res.set_content("[\"p1\"]", "application/json");
    } else {
      res.status = 503;
    }
  });
  service.Start();
  Configure(service.url() + "/api", "info");
  RunResult shown = Vedorez({"project", "list"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(Count(shown.err, "retrying GET "), 1u);
  EXPECT_THAT(shown.err,
              HasSubstr("retrying GET " + service.url() +
                        "/api/projects in 2.0s: 429 Too Many Requests (attempt 2 of 4)"));

  RunResult failed = Vedorez({"project", "list"}, {{"VEDOREZ_HTTP_RETRIES", "2"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("Error: GET returns non 200 status: 503 Service Unavailable "
                                    "(after 3 attempts)\n"));
}

// ---- The service's own words -------------------------------------------------------

TEST_F(NetworkTest, RefusalShowsTheServicesExplanation) {
  struct Case {
    const char* name;
    std::string type, body, want;
  };
  const std::string status = "Error: POST returns non 200 status: 409 Conflict";
  const Case cases[] = {
      {"json", "application/json", R"({"error":"project sales already exists"})",
       status + ": project sales already exists\n"},
      {"text", "text/plain; charset=utf-8", "project sales already exists\n",
       status + ": project sales already exists\n"},
      {"html", "text/html", "<html><body><h1>409 Conflict</h1></body></html>", status + "\n"},
      {"secret", "application/json",
       R"({"message":"token tok-1 may not create; client_secret=)" + std::string(kClientSecret) +
           R"("})",
       status + ": token [MASKED] may not create; client_secret=[MASKED]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(env_.tmp() + "/vedorez_0123456789");
    issued_ = 0;
    testsupport::RawCaptureServer service([&](const std::string&, int) {
      return RawReply{Reply("409 Conflict", c.body, "Content-Type: " + c.type + "\r\n"),
                      RawReply::Then::Close};
    });
    Configure(service.url() + "/api", "info");
    RunResult r = Vedorez({"project", "create", "sales"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.want));
    ExpectNoSecret(r);
  }
}

// ---- Against nimb-devserver ------------------------------------------------------

class DevserverNetworkTest : public ::testing::Test {
 protected:
  std::vector<std::string> Flags(const std::string& data_dir,
                                 const std::vector<std::string>& more = {}) const {
    std::vector<std::string> flags = {"--data-dir", data_dir,          "--client-id",
                                      kClientID,    "--client-secret", kClientSecret};
    flags.insert(flags.end(), more.begin(), more.end());
    return flags;
  }
  void Configure(const testsupport::DevserverProcess& server, const std::string& level = "info") {
    env_.WriteStandardConfig(server.url() + "/oauth", server.url() + "/api", kClientID,
                             kClientSecret, level);
  }
  RunResult Vedorez(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extra_env = {}) {
    return env_.Vedorez(args, extra_env);
  }

  testsupport::CliEnv env_;
  testsupport::ScratchDir data_;
};

// The service restarted without its token store refuses the cached token:
// one renewal heals the command.
TEST_F(DevserverNetworkTest, RestartWithWipedTokenStoreHealedByOneRenewal) {
  const std::string dir = data_.path() + "/nimb";
  auto first = std::make_unique<testsupport::DevserverProcess>(Flags(dir));
  const int port = first->port();
  Configure(*first);
  RunResult created = Vedorez({"project", "create", "sales"});
  ASSERT_EQ(created.status, 0) << created.err;
  first.reset();
  std::filesystem::remove_all(dir + "/tokens");
  std::filesystem::create_directories(dir + "/tokens");

  testsupport::DevserverProcess second(Flags(dir), port);
  Configure(second, "debug");
  RunResult listed = Vedorez({"project", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "sales\n");
  EXPECT_EQ(Count(listed.err, "token refused by the service: renewing it"), 1u);
  EXPECT_EQ(Count(listed.err, "generated a new token"), 1u);
}

// With a token lifetime of 2 s, commands run back to back across several
// lifetimes never fail: a token near its end is not used, and one that ends
// mid-command is renewed.
TEST_F(DevserverNetworkTest, ShortTokenLifetimesNeverFailACommand) {
  testsupport::DevserverProcess server(Flags(data_.path(), {"--token-ttl", "2"}));
  Configure(server);
  ASSERT_EQ(Vedorez({"project", "create", "sales"}).status, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  int runs = 0;
  while (std::chrono::steady_clock::now() < end && runs < 200) {
    RunResult r = Vedorez({"flow", "list", "-p", "sales"});
    ASSERT_EQ(r.status, 0) << "run " << runs << ": " << r.err;
    ++runs;
  }
}

// With 30% of the service's answers failing (503 or a connection cut
// mid-body), the reading commands still succeed: their GETs are repeated.
TEST_F(DevserverNetworkTest, ReadingCommandsSucceedUnderFaults) {
  const std::string dir = data_.path() + "/nimb";
  {
    testsupport::DevserverProcess clean(Flags(dir, {"--run-seconds", "0"}));
    Configure(clean);
    const std::string sales = testsupport::SourceDir() + "/examples/projects/sales";
    ASSERT_EQ(Vedorez({"project", "create", "sales"}).status, 0);
    ASSERT_EQ(Vedorez({"project", "import", "sales", "--dir", sales}).status, 0);
    ASSERT_EQ(Vedorez({"flow", "start", "-p", "sales"}).status, 0);
  }
  testsupport::DevserverProcess faulty(
      Flags(dir, {"--run-seconds", "0", "--fail-rate", "0.3", "--fail-seed", "13"}));
  Configure(faulty, "debug");
  const std::map<std::string, std::string> retries = {{"VEDOREZ_HTTP_RETRIES", "8"}};
  size_t repeats = 0;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"project", "list"},
                                               {"flow", "list", "-p", "sales"},
                                               {"flow", "status", "-p", "sales"},
                                               {"flow", "status", "-p", "sales", "--json"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = Vedorez(args, retries);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, Not(IsEmpty()));
    EXPECT_THAT(r.out, Not(HasSubstr("NONE")));
    repeats += Count(r.err, "retrying GET ");
  }
  EXPECT_GT(repeats, 0u);  // the faults did happen
}

// A configuration moved to another service sends its commands, and a token
// of that service, there: never the cached token to the old one.
TEST_F(DevserverNetworkTest, ChangedBaseUrlReachesTheNewService) {
  testsupport::ScratchDir other_data;
  testsupport::DevserverProcess a(Flags(data_.path()));
  testsupport::DevserverProcess b(Flags(other_data.path()));
  Configure(a);
  ASSERT_EQ(Vedorez({"project", "create", "x"}).status, 0);
  Configure(b, "debug");
  RunResult created = Vedorez({"project", "create", "y"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_THAT(created.err, HasSubstr("cached session is for another service"));
  EXPECT_EQ(Vedorez({"project", "list"}).out, "y\n");
  Configure(a);
  EXPECT_EQ(Vedorez({"project", "list"}).out, "x\n");
}

}  // namespace
