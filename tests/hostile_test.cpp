// End-to-end runs against loopback servers that misbehave: answers far too
// large, connections cut or stalled mid-body, redirect loops, redirects to
// another host, and TLS servers whose certificate comes from an unknown CA.
// Every failure must be a clear error with exit status 1 that leaves no
// temporary file behind and shows no secret, even with debug traces on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/front_end.h"
#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::RunResult;
using testsupport::ScriptedServer;

constexpr char kClientID[] = "test-client-0123456789";
constexpr char kCacheName[] = "vedorez_0123456789";
constexpr char kClientSecret[] = "s3cr3t-hostile-value";
constexpr char kToken[] = "tok-hostile-7f3a9c2e51";
constexpr char kPassword[] = "pa55-hostile-word";

constexpr size_t kBig = 200u << 20;  // 200 MiB

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t size = 0;
  if (!EVP_Q_digest(nullptr, "MD5", nullptr, text.data(), text.size(), digest, &size)) {
    throw std::runtime_error("md5 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The bytes of the large bodies: byte i is a function of i, so that any
// piece can be produced and checked at its offset without holding the rest.
char PatternByte(uint64_t i) { return static_cast<char>((i * 131) ^ (i >> 12)); }

void FillPattern(std::string& buf, uint64_t offset, size_t n) {
  buf.resize(n);
  for (size_t k = 0; k < n; ++k) buf[k] = PatternByte(offset + k);
}

// Bytes in `data` (found at `offset`) that differ from the pattern.
size_t PatternMismatches(const char* data, size_t n, uint64_t offset) {
  size_t bad = 0;
  for (size_t k = 0; k < n; ++k) bad += data[k] != PatternByte(offset + k);
  return bad;
}

// Starts a server made outside LoopbackServer (an SSLServer) on a free port.
class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!server_.is_running()) throw std::runtime_error("server did not start");
  }
  ~ServerThread() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
};

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(
        provider_, testsupport::TokenGrant().Token(kToken).Type("").CountIn(tokens_issued_));
    provider_.Start();
  }

  // Debug traces by default, so that a secret in any trace would show. The
  // token cache goes too: it keeps the base URL it was first written with.
  void Configure(const std::string& base_url, const std::string& provider_url = "",
                 const std::string& level = "debug") {
    env_.WriteStandardConfig(provider_url.empty() ? provider_.url() + "/oauth" : provider_url,
                             base_url, kClientID, kClientSecret, level);
    std::filesystem::remove(env_.tmp() + "/" + kCacheName);
  }

  RunResult Vedorez(const std::vector<std::string>& args, int timeout_seconds = 60,
                    const std::map<std::string, std::string>& extra_env = {}) {
    testsupport::RunOptions options;
    options.env = env_.Env();
    for (const auto& [k, v] : extra_env) options.env[k] = v;
    options.cwd = env_.work();
    options.timeout_seconds = timeout_seconds;
    return testsupport::Run(testsupport::VedorezBin(), args, options);
  }

  // Neither stream holds the client secret, the token, the cache key or a
  // download password, whatever the traces show.
  static void ExpectNoSecret(const RunResult& r) {
    for (const std::string& secret : {std::string(kClientSecret), std::string(kToken),
                                      Md5Hex(kClientSecret), std::string(kPassword)}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
      EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    }
  }

  // TMPDIR holds the token cache at most; the working directory holds only
  // `work_files`.
  void ExpectNothingLeft(const std::set<std::string>& work_files = {}) {
    EXPECT_THAT(env_.TmpLeft(kCacheName), IsEmpty()) << "left in TMPDIR";
    std::set<std::string> in_work;
    for (const auto& entry : std::filesystem::directory_iterator(env_.work())) {
      in_work.insert(entry.path().filename().string());
    }
    EXPECT_EQ(in_work, work_files);
  }

  // Exit 1 with one "Error:" report holding `reason`, no secret, nothing left.
  void ExpectCleanFailure(const RunResult& r, const std::string& reason) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Error: "));
    EXPECT_THAT(r.err, HasSubstr(reason));
    EXPECT_THAT(r.out, IsEmpty());
    ExpectNoSecret(r);
    ExpectNothingLeft();
  }

  testsupport::CliEnv env_;
  testsupport::LoopbackServer provider_;
  std::atomic<int> tokens_issued_{0};
};

// ---- Answers of 60 MiB and more ----------------------------------------------

TEST_F(HostileTest, HugeJsonAnswerIsDecoded) {
  // {"flows":[...]} of 600 definitions, each carrying 100 KiB of filler (just
  // under the 64 MiB cap of an answer read into memory); three belong to the
  // project asked for, at the start, the middle and the end.
  constexpr int kCount = 600;
  const std::string filler(100 << 10, 'x');
  testsupport::LoopbackServer service;
  service.Get("/api/flowDefs", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/json", [&, next = 0](size_t, httplib::DataSink& sink) mutable {
          if (next == kCount) {
            sink.write("]}", 2);
            sink.done();
            return true;
          }
          std::string name = "u1/other/.flow/f" + std::to_string(next);
          if (next == 0) name = "u1/big/.flow/zeta";
          if (next == kCount / 2) name = "u1/big/.flow/alpha";
          if (next == kCount - 1) name = "u1/big/.flow/mid";
          std::string element = (next == 0 ? "{\"flows\":[" : ",") + std::string("{\"name\":\"") +
                                name + "\",\"blob\":\"" + filler + "\"}";
          ++next;
          return sink.write(element.data(), element.size());
        });
  });
  service.Start();
  // At debug level the whole body would be traced; the size is the point here.
  Configure(service.url() + "/api", "", "info");

  RunResult r = Vedorez({"flow", "list", "-p", "big"}, 600);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "alpha\nmid\nzeta\n");
  ExpectNoSecret(r);
  ExpectNothingLeft();
}

TEST_F(HostileTest, HugeDownloadsStreamToDisk) {
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> mismatches{0};
  std::string part_name, part_file;
  testsupport::LoopbackServer service;
  auto serve_big = [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBig, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string piece;
                               FillPattern(piece, offset, std::min<size_t>(length, 1 << 20));
                               return sink.write(piece.data(), piece.size());
                             });
  };
  service.Get("/api/projects/big", serve_big);
  service.Get("/files/big.bin", serve_big);
  service.Get("/api/users/current", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"id\":\"u1\"}", "application/json");
  });
  service.server().Post(
      "/api/workspace/upload/u1/p1/big.bin",
      [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        reader(
            [&](const httplib::MultipartFormData& part) {
              part_name = part.name;
              part_file = part.filename;
              return true;
            },
            [&](const char* data, size_t n) {
              mismatches += PatternMismatches(data, n, received);
              received += n;
              return true;
            });
        res.set_content("{}", "application/json");
      });
  service.Start();
  Configure(service.url() + "/api", "", "info");

  // export: the whole archive lands in big.zip, written as it arrives.
  RunResult exported = Vedorez({"project", "export", "big"}, 600);
  EXPECT_EQ(exported.status, 0) << exported.err.substr(0, 2000);
  EXPECT_EQ(exported.out, "big exported\n");
  ExpectNoSecret(exported);
  const std::string zip_path = env_.work() + "/big.zip";
  ASSERT_EQ(std::filesystem::file_size(zip_path), kBig);
  std::ifstream in(zip_path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  size_t bad = 0;
  for (uint64_t at = 0; at < kBig; at += chunk.size()) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    bad += PatternMismatches(chunk.data(), static_cast<size_t>(in.gcount()), at);
  }
  EXPECT_EQ(bad, 0u);
  ExpectNothingLeft({"big.zip"});
  std::filesystem::remove(zip_path);

  // upload from a URL: downloaded to disk, sent on as the file part, removed.
  RunResult uploaded =
      Vedorez({"project", "upload", "p1", "-f", service.url() + "/files/big.bin"}, 600);
  EXPECT_EQ(uploaded.status, 0) << uploaded.err.substr(0, 2000);
  EXPECT_THAT(uploaded.out, HasSubstr("big.bin uploaded to p1\n"));
  ExpectNoSecret(uploaded);
  EXPECT_EQ(received.load(), kBig);
  EXPECT_EQ(mismatches.load(), 0u);
  EXPECT_EQ(part_name, "file");
  EXPECT_EQ(part_file, "big.bin");
  ExpectNothingLeft();
}

// ---- Connections that end early or stall -------------------------------------

// Every command that reads a body, answered by a server that closes the
// connection partway through it.
TEST_F(HostileTest, ConnectionClosedMidBodyFails) {
  struct Case {
    const char* name;
    std::string reply;
  };
  const std::string json_head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  const Case replies[] = {
      {"length", json_head + "[\"a\",\"" + std::string(2000, 'b')},
      {"chunked",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "fa0\r\n[\"a\",\"" +
           std::string(500, 'b')},
  };
  for (const Case& c : replies) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.reply, ScriptedServer::After::kClose);
    Configure(server.url() + "/api");
    const std::vector<std::vector<std::string>> commands = {
        {"project", "list"},
        {"project", "export", "p1"},
        {"project", "upload", "p1", "-f", server.url() + "/files/data.bin"},
        {"flow", "list"},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[1]);
      RunResult r = Vedorez(args);
      ExpectCleanFailure(r, "Get \"" + server.url());
      EXPECT_THAT(r.err, HasSubstr("transfer closed"));
    }
  }
}

// Headers past the client's limits (one line, or all of them): the error
// says so and names the request; making it again would meet the same.
TEST_F(HostileTest, HeadersTooLargeAreSaidSo) {
  struct Case {
    const char* name;
    std::string headers;
    const char* says;
  };
  std::string many;
  for (int i = 0; i < 320; ++i)
    many += "X-H" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  const Case cases[] = {
      {"one line of 120 KB", "X-Big: " + std::string(120000, 'a') + "\r\n",
       "a header of the answer is larger than 100 KiB, the most this client reads"},
      {"320 KB in all", many,
       "the answer's headers are larger than 300 KiB, the most this client reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + c.headers + "\r\n[]",
                          ScriptedServer::After::kClose);
    Configure(server.url() + "/api");
    RunResult r = Vedorez({"project", "list"});
    ExpectCleanFailure(r, "Get \"" + server.url() + "/api/projects\": " + c.says + "\n");
    EXPECT_EQ(server.requests(), 1);
  }
}

// The client sets no overall time limit, so a server that sends its headers
// and then nothing keeps it waiting until the stall limit (60 s by default,
// for each attempt; network_test sets it low): the test ends it, and nothing
// it printed until then shows a secret.
TEST_F(HostileTest, ServerStallingAfterHeadersIsStoppedByTheTest) {
  ScriptedServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n[\"a\"",
      ScriptedServer::After::kHold);
  Configure(server.url() + "/api");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"project", "list"}, {"project", "export", "p1"}}) {
    SCOPED_TRACE(args[1]);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Vedorez(args, /*timeout_seconds=*/3);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_THAT(r.out, IsEmpty());
    ExpectNoSecret(r);
  }
  EXPECT_EQ(server.requests(), 2);
}

// ---- Redirects ---------------------------------------------------------------

TEST_F(HostileTest, RedirectLoopFails) {
  testsupport::LoopbackServer service;
  for (const char* path : {"/api/projects", "/api/projects/p1"}) {
    const std::string from = path;
    service.Get(from, [from](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(from + "/again");
    });
    service.Get(from + "/again", [from](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(from);
    });
  }
  service.Start();
  Configure(service.url() + "/api");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"project", "list"}, {"project", "export", "p1"}}) {
    SCOPED_TRACE(args[1]);
    service.ClearRequests();
    RunResult r = Vedorez(args);
    ExpectCleanFailure(r, "redirects");
    // The first request and at most ten redirects.
    EXPECT_EQ(service.requests().size(), 11u);
  }
}

// A redirect to another host, or another port of the same host, does not
// carry the bearer token or the download's basic credentials there.
TEST_F(HostileTest, RedirectToAnotherHostCarriesNoCredentials) {
  testsupport::LoopbackServer other;
  auto refuse_anonymous = [](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) {
      res.set_content("[\"leaked\"]", "application/json");
    } else {
      res.status = 401;
    }
  };
  other.Get("/api/projects", refuse_anonymous);
  other.Get("/files/data.bin", refuse_anonymous);
  other.Start();

  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const std::string elsewhere = "http://" + host + ":" + std::to_string(other.port());
    testsupport::LoopbackServer service;
    service.Get("/api/projects", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(elsewhere + "/api/projects");
    });
    service.Get("/files/data.bin", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(elsewhere + "/files/data.bin");
    });
    service.Start();
    Configure(service.url() + "/api");

    const std::vector<std::vector<std::string>> commands = {
        {"project", "list"},
        {"project", "upload", "p1", "-f", service.url() + "/files/data.bin", "-u",
         std::string("me:") + kPassword},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[1]);
      other.ClearRequests();
      RunResult r = Vedorez(args);
      ExpectCleanFailure(r, "non 200 status: 401 Unauthorized");
      ASSERT_EQ(service.requests().size(), 1u);
      EXPECT_THAT(service.requests()[0].Header("Authorization"), Not(IsEmpty()));
      ASSERT_EQ(other.requests().size(), 1u);
      EXPECT_EQ(other.requests()[0].Header("Authorization"), "");
      service.ClearRequests();
    }
  }
}

// ---- TLS -----------------------------------------------------------------------

TEST_F(HostileTest, TlsServerIsTrustedOnlyThroughItsCA) {
  if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "no openssl command";
  testsupport::TestCertificates certs;
  httplib::SSLServer tls(certs.cert().c_str(), certs.key().c_str());
  ASSERT_TRUE(tls.is_valid());
  std::atomic<int> handled{0};
  // Token requests count among the requests handled.
  testsupport::AddTokenEndpoint(tls,
                                testsupport::TokenGrant().Token(kToken).Type("").CountIn(handled));
  tls.Get("/api/projects", [&](const httplib::Request& req, httplib::Response& res) {
    ++handled;
    if (req.get_header_value("Authorization") != std::string("Bearer ") + kToken) res.status = 401;
    res.set_content("[\"p2\",\"p1\"]", "application/json");
  });
  ServerThread running(tls);
  const std::string base = "https://127.0.0.1:" + std::to_string(running.port());
  Configure(base + "/api", base + "/oauth");

  RunResult refused = Vedorez({"project", "list"});
  ExpectCleanFailure(refused, "certificate");
  EXPECT_EQ(handled.load(), 0);

  RunResult trusted = Vedorez({"project", "list"}, 60, {{"SSL_CERT_FILE", certs.ca()}});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(trusted.out, "p1\np2\n");
  ExpectNoSecret(trusted);
  EXPECT_EQ(handled.load(), 2);
}

}  // namespace
