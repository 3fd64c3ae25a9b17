#include "platform/http/client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "platform/stop/signals.h"
#include "tests/support/env.h"
#include "tests/support/loopback.h"

namespace platform::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Reply(const std::string& status_line, const std::string& body = "",
                  const std::string& extra_headers = "") {
  // "Connection: close" lets the capture server finish as soon as it is done.
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// The request head (up to the empty line) and the body of a raw request.
std::pair<std::string, std::string> Split(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

class ScratchFile {
 public:
  ScratchFile(const std::string& name, const std::string& content)
      : path_(dir_.Write(name, content)) {}
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  testsupport::ScratchDir dir_;
  std::string path_;
};

TEST(SendTest, CommandRequestsOnTheWire) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK", "{}"); });
  struct Case {
    std::string method;
    Headers headers;
    std::string want_head;
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string common = host + "User-Agent: vedorez/test\r\nAccept: */*\r\n";
  const Case cases[] = {
      {"GET",
       {{"Authorization", "Bearer tok"}},
       "GET /api/users/current?x=1 HTTP/1.1\r\n" + common + "Authorization: Bearer tok\r\n"},
      {"DELETE",
       {{"Authorization", "Bearer tok"}},
       "DELETE /api/users/current?x=1 HTTP/1.1\r\n" + common + "Authorization: Bearer tok\r\n"},
      {"POST",
       {{"Authorization", "Bearer "}},
       "POST /api/users/current?x=1 HTTP/1.1\r\n" + common +
           "Authorization: Bearer\r\nContent-Length: 0\r\n"},
      {"PUT",
       {{"Content-Type", "application/json; charset=utf-8"}, {"Authorization", "Bearer tok"}},
       "PUT /api/users/current?x=1 HTTP/1.1\r\n" + common +
           "Content-Type: application/json; charset=utf-8\r\nAuthorization: Bearer tok\r\n"
           "Content-Length: 0\r\n"},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = c.method;
    request.url = server.url() + "/api/users/current?x=1";
    request.headers = c.headers;
    request.user_agent = "vedorez/test";
    auto response = Send(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status_code, 200);
    EXPECT_EQ(response->body, "{}");
    auto [head, body] = Split(server.requests().back());
    EXPECT_EQ(head, c.want_head) << c.method;
    EXPECT_EQ(body, "");
  }
}

TEST(SendTest, BytesBodyGoesOutWithLength) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK"); });
  Request request;
  request.method = "POST";
  request.url = server.url() + "/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "client_id=a&client_secret=b+c&grant_type=client_credentials";
  ASSERT_TRUE(Send(request));
  auto [head, body] = Split(server.requests().at(0));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: 59\r\n"));
  EXPECT_THAT(head, ::testing::Not(HasSubstr("Expect")));
  EXPECT_EQ(body, request.body);
}

TEST(SendTest, FilePartIsStreamedAsOneMultipartPart) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK"); });
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  ScratchFile file("dir/we\"ird\\name.zip", content);
  for (const char* method : {"PUT", "POST"}) {
    Request request;
    request.method = method;
    request.url = server.url() + "/projects/p/upload";
    FilePart part{"files", file.path(), NewBoundary()};
    EXPECT_EQ(part.boundary.size(), 60u);
    request.headers = {{"Authorization", "Bearer t"},
                       {"Content-Type", MultipartContentType(part.boundary)}};
    request.file_part = part;
    auto response = Send(request);
    ASSERT_TRUE(response) << response.error().message();
    auto [head, body] = Split(server.requests().back());
    std::string want_body = "--" + part.boundary +
                            "\r\nContent-Disposition: form-data; name=\"files\"; "
                            "filename=\"we\\\"ird\\\\name.zip\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n" +
                            content + "\r\n--" + part.boundary + "--\r\n";
    EXPECT_THAT(head, StartsWith(std::string(method) + " /projects/p/upload HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nAuthorization: Bearer t\r\nContent-Type: multipart/form-data; "
                                "boundary=" +
                                part.boundary + "\r\nContent-Length: " +
                                std::to_string(want_body.size()) + "\r\n"));
    EXPECT_TRUE(body == want_body) << "multipart body differs";
  }
}

TEST(SendTest, FilePartErrorsComeBeforeAnyRequest) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK"); });
  ScratchFile file("f", "x");
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {file.dir() + "/missing.zip",
       "open " + file.dir() + "/missing.zip: no such file or directory"},
      {file.dir(), "read " + file.dir() + ": is a directory"},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = "PUT";
    request.url = server.url() + "/x";
    request.file_part = FilePart{"files", c.path, NewBoundary()};
    auto response = Send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.want);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(SendTest, ResponseStatusLineHeadersAndBody) {
  testsupport::RawCaptureServer server([](const std::string& raw) {
    if (raw.find("/gone") != std::string::npos) {
      return Reply("404 Not Here At All", "nope", "x-trace: a\r\nX-Trace: b\r\n");
    }
    return Reply("201 Created", "made");
  });
  Request request;
  request.url = server.url() + "/gone";
  auto gone = Send(request);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status_code, 404);
  EXPECT_EQ(gone->status_line, "404 Not Here At All");
  EXPECT_EQ(gone->body, "nope");
  EXPECT_THAT(gone->headers, ::testing::Contains(Header{"x-trace", "a"}));
  EXPECT_THAT(gone->headers, ::testing::Contains(Header{"X-Trace", "b"}));

  request.url = server.url() + "/made";
  request.read_body = ReadBody::OnlyOn200;
  auto made = Send(request);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->status_line, "201 Created");
  EXPECT_EQ(made->body, "made");  // a refused answer's explanation
  EXPECT_FALSE(made->body_cut);
}

TEST(SendTest, ErrorResponseReadOnlyToTheLimit) {
  const std::string big(3 * kErrorBodyLimit, 'e');
  testsupport::RawCaptureServer server(
      [&](const std::string&) { return Reply("503 Service Unavailable", big); });
  Request request;
  request.url = server.url() + "/x";
  request.read_body = ReadBody::OnlyOn200;
  auto response = Send(request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status_code, 503);
  EXPECT_EQ(response->body, big.substr(0, kErrorBodyLimit));
  EXPECT_TRUE(response->body_cut);
}

TEST(SendTest, BodyStreamsToDescriptorOnlyOn200) {
  testsupport::RawCaptureServer server([](const std::string& raw) {
    return raw.find("/ok") != std::string::npos ? Reply("200 OK", "archive bytes")
                                                : Reply("500 Internal Server Error", "oops");
  });
  ScratchFile out("out.zip", "");
  for (const char* path : {"/ok", "/fail"}) {
    int fd = ::open(out.path().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    Request request;
    request.url = server.url() + path;
    request.response_fd = fd;
    request.read_body = ReadBody::OnlyOn200;
    auto response = Send(request);
    ::close(fd);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, std::string(path) == "/ok" ? "" : "oops");
    int in = ::open(out.path().c_str(), O_RDONLY);
    char buf[64];
    ssize_t n = ::read(in, buf, sizeof buf);
    ::close(in);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              std::string(path) == "/ok" ? "archive bytes" : "")
        << path;
  }
}

TEST(SendTest, RedirectsFollowedAuthorizationKeptOnlyOnSameHost) {
  auto close = [](httplib::Response& res) { res.set_header("Connection", "close"); };
  testsupport::LoopbackServer other;
  other.Get("/landing", [&](const httplib::Request&, httplib::Response& res) {
    close(res);
    res.set_content("other", "text/plain");
  });
  other.Start();
  testsupport::LoopbackServer server;
  server.Get("/here", [&](const httplib::Request&, httplib::Response& res) {
    close(res);
    res.set_redirect("/there", 302);
  });
  server.Get("/there", [&](const httplib::Request&, httplib::Response& res) {
    close(res);
    res.set_content("arrived", "text/plain");
  });
  server.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    close(res);
    res.set_redirect(other.url() + "/landing", 307);
  });
  server.Get("/loop", [&](const httplib::Request& req, httplib::Response& res) {
    close(res);
    res.set_redirect("/loop?n=" + std::to_string(req.get_param_value("n").size() + 1), 302);
  });
  server.Start();

  Request request;
  request.headers = {{"Authorization", "Bearer secret-token"}};
  request.url = server.url() + "/here";
  auto same = Send(request);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->body, "arrived");
  EXPECT_EQ(server.requests().back().Header("Authorization"), "Bearer secret-token");

  request.url = server.url() + "/away";
  auto away = Send(request);
  ASSERT_TRUE(away) << away.error().message();
  EXPECT_EQ(away->body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].Header("Authorization"), "");

  request.url = server.url() + "/loop";
  auto loop = Send(request);
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error().message(), StartsWith("Get \"" + request.url + "\": "));
  EXPECT_THAT(loop.error().message(), HasSubstr("redirect"));
  EXPECT_EQ(server.requests().size(), 2u + 1u + 11u);  // here+there, away, 1 + 10 redirects
}

// A changing request follows no redirect; the token's kind (SameOrigin)
// follows one within its origin, method and body kept, and no other.
TEST(SendTest, RedirectsOfChangingRequests) {
  testsupport::LoopbackServer other;
  other.Post("/landing", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("other", "text/plain");
  });
  other.Start();
  testsupport::LoopbackServer server;
  server.Post("/near", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/there", 307);
  });
  server.Post("/far", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/landing", 307);
  });
  server.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/there", 302);
  });
  server.Post("/there", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got " + req.body, "text/plain");
  });
  server.Start();
  struct Case {
    std::string path;
    Redirects redirects;
    std::string body;  // of the answer; "": a failure
    std::string error;
  };
  const Case cases[] = {
      {"/near", Redirects::SameOrigin, "got x=1", ""},
      {"/far", Redirects::SameOrigin, "",
       "answered 307 Temporary Redirect to \"" + other.url() +
           "/landing\": a redirect to another origin is not followed"},
      {"/moved", Redirects::Follow, "", "a redirect of a POST is not followed"},
      {"/near", Redirects::Follow, "", "a redirect of a POST is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Request request;
    request.method = "POST";
    request.url = server.url() + c.path;
    request.body = "x=1";
    request.redirects = c.redirects;
    auto response = Send(request);
    if (c.body.empty()) {
      ASSERT_FALSE(response);
      EXPECT_THAT(response.error().message(), StartsWith("Post \"" + request.url + "\": "));
      EXPECT_THAT(response.error().message(), HasSubstr(c.error));
    } else {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->body, c.body);
    }
  }
  EXPECT_TRUE(other.requests().empty());
}

// Refused before sending: a header value that would break the request's
// head, and a deadline already past. A deadline reached mid-transfer ends it.
TEST(SendTest, UnsafeHeadersAndDeadlines) {
  testsupport::RawCaptureServer stalling([](const std::string&, int) {
    return testsupport::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab",
                                 testsupport::RawReply::Then::Stall};
  });
  Request request;
  request.url = stalling.url() + "/x";
  for (const std::string& value :
       {std::string("a\r\nX-Injected: yes"), std::string("a\nb"), std::string("a\0b", 3)}) {
    request.headers = {{"Authorization", value}};
    auto refused = Send(request);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("header Authorization holds CR, LF or NUL"));
  }
  request.headers.clear();
  request.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto late = Send(request);
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().message(), HasSubstr("the time limit ran out"));
  ASSERT_NE(late.error().request(), nullptr);
  EXPECT_EQ(late.error().request()->kind, RequestFailure::Kind::NotSent);
  EXPECT_TRUE(stalling.requests().empty());

  const auto began = std::chrono::steady_clock::now();
  request.deadline = began + std::chrono::milliseconds(500);
  auto cut = Send(request);
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().message(), HasSubstr("the time limit ran out"));
  EXPECT_FALSE(cut.error().request()->transient);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// Ctrl-C while a command waits for signals ends a transfer waiting in the
// engine at once, as stopped, and every later one fails before sending. The
// stop holds for the whole process, so it happens in a child of its own.
TEST(SendTest, StopRequestEndsATransferWaitingInTheEngine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    stop::StopOnSignal stop_on_signal;
    testsupport::RawCaptureServer silent([](const std::string&, int) {
      return testsupport::RawReply{"", testsupport::RawReply::Then::Stall};
    });
    Request request;
    request.url = silent.url() + "/x";
    std::thread interrupter([&] {
      for (int i = 0; i < 1000 && silent.requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(::getpid(), SIGINT);
    });
    const auto began = std::chrono::steady_clock::now();
    auto cut = Send(request);
    interrupter.join();
    if (cut || cut.error().message().find("stopped") == std::string::npos) std::exit(2);
    if (std::chrono::steady_clock::now() - began > std::chrono::seconds(30)) std::exit(3);
    if (stop::CaughtSignal() != SIGINT || silent.requests().size() != 1) std::exit(4);
    auto later = Send(request);
    if (later || later.error().request() == nullptr ||
        later.error().request()->kind != RequestFailure::Kind::NotSent) {
      std::exit(5);
    }
    std::exit(silent.requests().size() == 1 ? 0 : 6);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(SendTest, UnusableUrlsAndUnreachableHosts) {
  struct Case {
    std::string url;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/file", "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"http://[::1/x", "parse \"http://[::1/x\": "},
      {"http://127.0.0.1:1/x", "Get \"http://127.0.0.1:1/x\": "},
      {"http://user:pa55@127.0.0.1:1/x", "Get \"http://user:[MASKED]@127.0.0.1:1/x\": "},
  };
  for (const Case& c : cases) {
    Request request;
    request.url = c.url;
    auto response = Send(request);
    ASSERT_FALSE(response) << c.url;
    EXPECT_THAT(response.error().message(), StartsWith(c.want_prefix));
    EXPECT_THAT(response.error().message(), ::testing::Not(HasSubstr("pa55")));
  }
}

// Transport failures say what became of the request: whether any of it left,
// and whether trying again may help.
TEST(SendTest, TransportFailuresCarryTheirKind) {
  Request request;
  request.url = "http://127.0.0.1:1/x";
  auto refused = Send(request);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().request(), nullptr);
  EXPECT_EQ(refused.error().request()->kind, RequestFailure::Kind::NotSent);
  EXPECT_TRUE(refused.error().request()->transient);

  testsupport::RawCaptureServer cut([](const std::string&, int) {
    return testsupport::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort",
                                 testsupport::RawReply::Then::Close};
  });
  request.url = cut.url() + "/x";
  auto broken = Send(request);
  ASSERT_FALSE(broken);
  ASSERT_NE(broken.error().request(), nullptr);
  EXPECT_EQ(broken.error().request()->kind, RequestFailure::Kind::Broken);
  EXPECT_TRUE(broken.error().request()->transient);

  testsupport::RawCaptureServer stalled([](const std::string&, int) {
    return testsupport::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort",
                                 testsupport::RawReply::Then::Stall};
  });
  request.url = stalled.url() + "/x";
  request.stall_seconds = 1;
  auto stall = Send(request);
  ASSERT_FALSE(stall);
  EXPECT_EQ(stall.error().message(),
            "Get \"" + request.url + "\": no data moved to or from 127.0.0.1:" +
                std::to_string(stalled.port()) + " for 1 s (the stall limit)");
  ASSERT_NE(stall.error().request(), nullptr);
  EXPECT_EQ(stall.error().request()->kind, RequestFailure::Kind::Broken);
  EXPECT_TRUE(stall.error().request()->transient);

  request.url = "ftp://127.0.0.1/file";
  auto unsupported = Send(request);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().request(), nullptr);

  EXPECT_TRUE(SameOrigin("http://h:80/a", "HTTP://H/b?c"));
  EXPECT_FALSE(SameOrigin("http://h/a", "https://h/a"));
  EXPECT_FALSE(SameOrigin("http://h:8080/a", "http://h:8081/a"));
}

TEST(SendTest, CallsToOneHostShareOneConnection) {
  testsupport::LoopbackServer server;
  std::mutex mu;
  std::set<int> ports;
  server.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    ports.insert(req.remote_port);
    res.set_content("x", "text/plain");
  });
  server.Start();
  for (int i = 0; i < 5; ++i) {
    Request request;
    request.url = server.url() + "/n";
    ASSERT_TRUE(Send(request));
  }
  EXPECT_EQ(ports.size(), 1u);
}

TEST(SendTest, BasicAuthentication) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK"); });
  Request request;
  request.url = server.url() + "/file.txt";
  request.basic_auth = BasicAuth{"alice", Secret("open sesame")};
  ASSERT_TRUE(Send(request));
  EXPECT_THAT(server.requests().at(0),
              HasSubstr("\r\nAuthorization: Basic YWxpY2U6b3BlbiBzZXNhbWU=\r\n"));
}

TEST(SendTest, ProxiesFromEnvironment) {
  testsupport::RawCaptureServer proxy(
      [](const std::string&) { return Reply("200 OK", "via proxy"); });
  testsupport::LoopbackServer direct;
  direct.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connection", "close");
    res.set_content("direct", "text/plain");
  });
  direct.Start();
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    testsupport::ScopedEnv env;
    for (const char* n : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      env.Set(n, std::nullopt);
    }
    env.Set(name, proxy.url());
    Request request;
    request.network = NetworkSettings::FromEnvironment();
    // Never contacted: the proxy answers for it.
    request.url = "http://10.255.255.1:9/remote";
    auto via = Send(request);
    ASSERT_TRUE(via) << via.error().message();
    EXPECT_EQ(via->body, "via proxy");
    EXPECT_THAT(proxy.requests().back(),
                StartsWith("GET http://10.255.255.1:9/remote HTTP/1.1\r\n"));

    // Loopback hosts are never proxied.
    request.url = direct.url() + "/x";
    auto local = Send(request);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->body, "direct");
  }
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST(NetworkSettingsTest, ReadFromTheEnvironment) {
  testsupport::ScopedEnv env;
  for (const char* n : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                        "no_proxy", "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    env.Set(n, std::nullopt);
  }
  env.Set("HTTPS_PROXY", "http://upper:1");
  env.Set("https_proxy", "http://lower:1");
  env.Set("http_proxy", "http://plain:1");
  env.Set("no_proxy", "example.com");
  env.Set("SSL_CERT_FILE", "/roots.pem");
  NetworkSettings read = NetworkSettings::FromEnvironment();
  EXPECT_EQ(read.https_proxy, "http://upper:1");
  EXPECT_EQ(read.http_proxy, "http://plain:1");
  EXPECT_EQ(read.no_proxy, "example.com");
  EXPECT_EQ(read.ca_file, "/roots.pem");
  EXPECT_EQ(read.ca_dir, "");
  // Under CGI, HTTP_PROXY may come from a client's "Proxy:" header.
  env.Set("REQUEST_METHOD", "GET");
  read = NetworkSettings::FromEnvironment();
  EXPECT_EQ(read.http_proxy, "");
  EXPECT_EQ(read.https_proxy, "http://upper:1");
}

// A TLS server on 127.0.0.1 with a fresh self-signed certificate for that
// address; answers every request with "secure".
class TlsServer {
 public:
  TlsServer() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert_, key_, EVP_sha256());
    cert_path_ = dir_.path() + "/cert.pem";
    FILE* f = std::fopen(cert_path_.c_str(), "w");
    PEM_write_X509(f, cert_);
    std::fclose(f);
    // The same certificate as a hashed directory entry.
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(cert_));
    cert_dir_ = dir_.path() + "/certs";
    ::mkdir(cert_dir_.c_str(), 0700);
    f = std::fopen((cert_dir_ + "/" + hashed).c_str(), "w");
    PEM_write_X509(f, cert_);
    std::fclose(f);

    ssl_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ssl_, cert_);
    SSL_CTX_use_PrivateKey(ssl_, key_);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ssl_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& cert_path() const { return cert_path_; }
  const std::string& cert_dir() const { return cert_dir_; }

 private:
  void Serve() {
    // Bounded: at most 10 minutes of polling in 50 ms steps.
    for (int i = 0; i < 12000 && !stop_; ++i) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ssl_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        std::string reply = Reply("200 OK", "secure");
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ERR_clear_error();
      ::close(fd);
    }
  }

  testsupport::ScratchDir dir_;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ssl_ = nullptr;
  std::string cert_path_, cert_dir_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SendTest, ServerCertificatesVerifiedAgainstConfiguredRoots) {
  TlsServer server;
  struct Case {
    const char* name;
    std::optional<std::string> file, dir;
    bool ok;
  };
  const Case cases[] = {
      {"system roots", std::nullopt, std::nullopt, false},
      {"SSL_CERT_FILE", server.cert_path(), std::nullopt, true},
      {"SSL_CERT_DIR", std::nullopt, server.cert_dir(), true},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv env;
    env.Set("SSL_CERT_FILE", c.file);
    env.Set("SSL_CERT_DIR", c.dir);
    Request request;
    request.network = NetworkSettings::FromEnvironment();
    request.url = server.url() + "/x";
    auto response = Send(request);
    if (c.ok) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().message();
      EXPECT_EQ(response->body, "secure");
    } else {
      ASSERT_FALSE(response) << c.name;
      EXPECT_THAT(response.error().message(), HasSubstr("certificate"));
    }
  }
}

}  // namespace
}  // namespace platform::http
