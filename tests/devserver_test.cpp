// The local Nimb service, run as a child process on a free loopback port with
// a scratch data directory, and driven over HTTP.
#include "tests/support/devserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace {

namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

constexpr char kClientId[] = "test-client-0123456789";
constexpr char kSecret[] = "devserver-test-secret";
constexpr char kUser[] = "u-test-client-0123456789";

// The devserver binary: NIMB_DEVSERVER_BIN, else the one built beside vedorez.
std::string DevserverBin() {
  const char* set = std::getenv("NIMB_DEVSERVER_BIN");
  if (set != nullptr && *set != '\0') return set;
  return stdfs::path(testsupport::VedorezBin()).parent_path() / "nimb-devserver";
}

// One nimb-devserver process for the test client, on a free port; its
// standard error goes to a file so that tests can read the request log.
class DevServer : public testsupport::DevserverProcess {
 public:
  DevServer(const std::string& data_dir, const std::string& log_path,
            std::vector<std::string> flags = {})
      : DevserverProcess(ClientFlags(data_dir, std::move(flags)), 0, log_path) {}
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(10, 0);
    return client;
  }

 private:
  static std::vector<std::string> ClientFlags(const std::string& data_dir,
                                              std::vector<std::string> flags) {
    std::vector<std::string> args = {"--data-dir", data_dir,          "--client-id",
                                     kClientId,    "--client-secret", kSecret};
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  }
};

using Entries = std::map<std::string, std::string>;  // name -> content ("" for directories)

// A zip archive holding `entries` under exactly the names given.
std::string MakeZip(const Entries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_keep(buffer);
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // `entries` outlives zip_close below, which reads the data.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_RAW);
  }
  zip_close(archive);
  std::string out;
  zip_source_open(buffer);
  char chunk[4096];
  zip_int64_t n;
  while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, n);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// The entries of an archive; fails the test when it is not one.
Entries ReadZip(const std::string& bytes) {
  Entries entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    zip_error_fini(&error);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    std::string name = zip_get_name(archive, i, 0);
    std::string content;
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    char chunk[4096];
    zip_int64_t n;
    while ((n = zip_fread(file, chunk, sizeof chunk)) > 0) content.append(chunk, n);
    zip_fclose(file);
    entries[name] = content;
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return entries;
}

// `zip`, an archive of one entry as MakeZip gives it, with its local and
// central headers both claiming that the entry unpacks to `size` bytes.
std::string ClaimUnpackedSize(std::string zip, uint32_t size) {
  auto put32 = [&](size_t at) {
    for (size_t i = 0; i < 4; ++i) zip.at(at + i) = static_cast<char>(size >> (8 * i));
  };
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(zip.at(at + i))} << (8 * i);
    return v;
  };
  // The local header is the first record; the end of central directory record,
  // the last 22 bytes, gives where the central header starts.
  put32(22);
  put32(get32(zip.size() - 22 + 16) + 24);
  return zip;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every path below `dir`, relative to it.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    out.push_back(stdfs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DevServerTest : public testing::Test {
 protected:
  std::string data() const { return scratch_.path() + "/data"; }
  std::string log() const { return scratch_.path() + "/server.log"; }
  std::string UserDir() const { return data() + "/projects/" + kUser; }

  void Start(std::vector<std::string> flags = {}) {
    server_.reset();
    server_ = std::make_unique<DevServer>(data(), log(), std::move(flags));
  }

  std::string Token() {
    auto res =
        server_->Client().Post("/token", httplib::Params{{"client_id", kClientId},
                                                         {"client_secret", kSecret},
                                                         {"grant_type", "client_credentials"}});
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body).value("access_token", "") : "";
  }

  // A client that sends a fresh token.
  httplib::Client Authed() {
    httplib::Client client = server_->Client();
    client.set_bearer_token_auth(Token());
    return client;
  }

  static httplib::MultipartFormDataItems Part(const std::string& field,
                                              const std::string& content) {
    return {{field, content, "upload.zip", "application/octet-stream"}};
  }

  void CreateProject(httplib::Client& c, const std::string& name) {
    auto res = c.Post("/api/projects/" + name);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  void Import(httplib::Client& c, const std::string& project, const Entries& entries) {
    auto res = c.Put("/api/projects/" + project + "/upload", Part("files", MakeZip(entries)));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  Entries Export(httplib::Client& c, const std::string& project) {
    auto res = c.Get("/api/projects/" + project);
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return {};
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
    return ReadZip(res->body);
  }

  testsupport::ScratchDir scratch_;
  std::unique_ptr<DevServer> server_;
};

TEST_F(DevServerTest, ReadyLineNamesTheLoopbackPort) {
  Start();
  EXPECT_EQ(server_->ready_line(),
            "listening on http://127.0.0.1:" + std::to_string(server_->port()) + "\n");
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(DevServerTest, TokenEndpointRefusesAnyOtherClient) {
  Start({"--token-ttl", "120"});
  struct Case {
    const char* what;
    httplib::Params form;
  } cases[] = {
      {"wrong secret",
       {{"client_id", kClientId}, {"client_secret", "nope"}, {"grant_type", "client_credentials"}}},
      {"wrong id",
       {{"client_id", "other-0123456789"},
        {"client_secret", kSecret},
        {"grant_type", "client_credentials"}}},
      {"no secret", {{"client_id", kClientId}, {"grant_type", "client_credentials"}}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    auto res = server_->Client().Post("/token", c.form);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 401) << c.what;
    EXPECT_EQ(res->body,
              R"({"error":"invalid_client","error_description":"client authentication failed"})")
        << c.what;
  }

  auto wrong_grant = server_->Client().Post("/token", httplib::Params{{"client_id", kClientId},
                                                                      {"client_secret", kSecret},
                                                                      {"grant_type", "password"}});
  ASSERT_TRUE(wrong_grant);
  EXPECT_EQ(wrong_grant->status, 400);
  EXPECT_THAT(wrong_grant->body, Not(HasSubstr("access_token")));

  auto good =
      server_->Client().Post("/token", httplib::Params{{"client_id", kClientId},
                                                       {"client_secret", kSecret},
                                                       {"grant_type", "client_credentials"}});
  ASSERT_TRUE(good);
  ASSERT_EQ(good->status, 200);
  auto body = nlohmann::json::parse(good->body);
  EXPECT_EQ(body["token_type"], "Bearer");
  EXPECT_EQ(body["expires_in"], 120);
  EXPECT_EQ(body["access_token"].get<std::string>().size(), 64u);
  EXPECT_NE(Token(), Token());
}

TEST_F(DevServerTest, EveryOperationWantsAValidBearerToken) {
  Start();
  std::string good = Token();
  struct Case {
    const char* what;
    std::string authorization;
  } cases[] = {
      {"missing", ""},
      {"unknown", "Bearer 0123456789abcdef"},
      {"wrong scheme", "Basic " + good},
  };
  for (const auto& c : cases) {
    httplib::Client client = server_->Client();
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    std::vector<httplib::Result> results;
    results.push_back(client.Get("/api/users/current", headers));
    results.push_back(client.Get("/api/projects", headers));
    results.push_back(client.Post("/api/projects/p", headers));
    results.push_back(client.Put("/api/projects/p/upload", headers, Part("files", MakeZip({}))));
    results.push_back(client.Put("/api/git", headers, "{}", "application/json"));
    for (const auto& res : results) {
      ASSERT_TRUE(res) << c.what;
      EXPECT_EQ(res->status, 401) << c.what << ": " << res->body;
    }
  }
  EXPECT_FALSE(stdfs::exists(UserDir() + "/p"));

  httplib::Client client = server_->Client();
  client.set_bearer_token_auth(good);
  auto user = client.Get("/api/users/current");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 200);
  EXPECT_EQ(nlohmann::json::parse(user->body)["id"], kUser);
}

TEST_F(DevServerTest, ExpiredTokenIsRefused) {
  Start({"--token-ttl", "0"});
  httplib::Client client = Authed();
  auto res = client.Get("/api/projects");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(DevServerTest, ProjectsAreCreatedListedClearedAndDeleted) {
  Start();
  httplib::Client c = Authed();
  auto empty = c.Get("/api/projects");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "null");

  for (const char* name : {"b", "a", "B"}) CreateProject(c, name);
  EXPECT_EQ(c.Get("/api/projects")->body, R"(["B","a","b"])");
  EXPECT_EQ(c.Post("/api/projects/a")->status, 409);

  Import(c, "a", {{"x.txt", "x"}, {"d/y.txt", "y"}});
  EXPECT_EQ(c.Put("/api/projects/a/clear")->status, 200);
  EXPECT_TRUE(Export(c, "a").empty());
  EXPECT_EQ(c.Get("/api/projects")->body, R"(["B","a","b"])");

  EXPECT_EQ(c.Delete("/api/projects/a")->status, 200);
  // A project that is not there counts as deleted, as on the service.
  EXPECT_EQ(c.Delete("/api/projects/a")->status, 200);
  EXPECT_EQ(c.Delete("/api/projects/never")->status, 200);
  EXPECT_EQ(c.Put("/api/projects/a/clear")->status, 404);
  EXPECT_EQ(c.Get("/api/projects/a")->status, 404);
  EXPECT_EQ(c.Get("/api/projects")->body, R"(["B","b"])");
}

TEST_F(DevServerTest, TheClientDeletesAMissingProjectAsItsHelpPromises) {
  Start();
  testsupport::CliEnv cli;
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port());
  cli.WriteStandardConfig(url, url + "/api", kClientId, kSecret);
  ASSERT_EQ(cli.Vedorez({"project", "create", "kept", "gone"}).status, 0);
  auto deleted = cli.Vedorez({"project", "delete", "gone", "never", "gone"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "gone deleted\nnever deleted\ngone deleted\n");
  EXPECT_EQ(cli.Vedorez({"project", "list"}).out, "kept\n");
}

TEST_F(DevServerTest, ImportMergesIntoTheProjectAndExportGivesItBack) {
  Start();
  httplib::Client c = Authed();
  CreateProject(c, "p");
  Import(c, "p", {{"keep.txt", "kept"}, {"scripts/run.sh", "old"}, {"gone/", ""}});
  Import(c, "p",
         {{"./scripts/run.sh", "new"}, {"scripts/more.sh", "more"}, {"gone", "now a file"}});

  EXPECT_EQ(Export(c, "p"), (Entries{{"gone", "now a file"},
                                     {"keep.txt", "kept"},
                                     {"scripts/", ""},
                                     {"scripts/more.sh", "more"},
                                     {"scripts/run.sh", "new"}}));
  auto missing = c.Put("/api/projects/nope/upload", Part("files", MakeZip({{"a", "a"}})));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(DevServerTest, BadArchivesAreRefusedAndChangeNothing) {
  Start();
  httplib::Client c = Authed();
  CreateProject(c, "p");
  Import(c, "p", {{"keep.txt", "kept"}});
  struct Case {
    const char* what;
    httplib::MultipartFormDataItems parts;
  } cases[] = {
      {"not a zip", Part("files", "this is not an archive")},
      {"truncated zip", Part("files", MakeZip({{"a.txt", "aaaa"}}).substr(0, 30))},
      {"parent element", Part("files", MakeZip({{"ok.txt", "ok"}, {"../escaped.txt", "x"}}))},
      {"deep parent element", Part("files", MakeZip({{"a/../../escaped.txt", "x"}}))},
      {"absolute name", Part("files", MakeZip({{"/tmp/escaped.txt", "x"}}))},
      {"long name that leads upwards",
       Part("files", MakeZip({{"../" + std::string(3000, 'n') + "/escaped.txt", "x"}}))},
      {"file and directory at one path",
       Part("files", MakeZip({{"clash", "x"}, {"clash/in", "y"}}))},
      {"wrong part name", Part("file", MakeZip({{"a.txt", "a"}}))},
  };
  for (const auto& test : cases) {
    auto res = c.Put("/api/projects/p/upload", test.parts);
    ASSERT_TRUE(res) << test.what;
    EXPECT_EQ(res->status, 400) << test.what << ": " << res->body;
    // The reason is one short JSON "error" text, fit to show to a user.
    auto body = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object() && body["error"].is_string()) << test.what << ": " << res->body;
    EXPECT_LE(body["error"].get<std::string>().size(), 123u) << test.what;
    EXPECT_EQ(body.size(), 1u) << test.what;
  }
  auto not_multipart = c.Put("/api/projects/p/upload", MakeZip({{"a", "a"}}), "application/zip");
  ASSERT_TRUE(not_multipart);
  EXPECT_EQ(not_multipart->status, 400);
  auto broken_multipart =
      c.Put("/api/projects/p/upload", "--x\r\nnonsense", "multipart/form-data; boundary=x");
  ASSERT_TRUE(broken_multipart);
  EXPECT_EQ(broken_multipart->status / 100, 4);

  EXPECT_EQ(Export(c, "p"), (Entries{{"keep.txt", "kept"}}));
  for (const std::string& path : Tree(scratch_.path())) {
    EXPECT_THAT(path, Not(HasSubstr("escaped")));
  }
  EXPECT_TRUE(Tree(data() + "/tmp").empty());  // staging cleaned up
}

TEST_F(DevServerTest, ArchivesThatUnpackPastTheLimitAreRefusedAndChangeNothing) {
  constexpr size_t kLimit = 1 << 20;
  Start({"--max-unzipped", std::to_string(kLimit)});
  httplib::Client c = Authed();
  CreateProject(c, "p");
  Import(c, "p", {{"keep.txt", "kept"}});
  // Entry sizes, so that a failure prints numbers rather than megabytes of content.
  auto sizes = [](const Entries& entries) {
    std::map<std::string, size_t> out;
    for (const auto& [name, content] : entries) out[name] = content.size();
    return out;
  };
  const std::string half(kLimit / 2, 'a');
  struct Case {
    const char* what;
    std::string zip;
  } cases[] = {
      {"one file a byte past the limit", MakeZip({{"big.txt", std::string(kLimit + 1, 'a')}})},
      {"two files that pass it together", MakeZip({{"one.txt", half}, {"d/two.txt", half + "b"}})},
      {"a file whose headers claim it is small",
       ClaimUnpackedSize(MakeZip({{"liar.txt", std::string(4 * kLimit, 'a')}}), 10)},
  };
  for (const auto& test : cases) {
    EXPECT_LT(test.zip.size(), kLimit / 100) << test.what;  // the body limit is not what stops it
    auto res = c.Put("/api/projects/p/upload", Part("files", test.zip));
    ASSERT_TRUE(res) << test.what;
    EXPECT_EQ(res->status, 400) << test.what << ": " << res->body;
    EXPECT_THAT(res->body, HasSubstr("archive unpacks to more than 1048576 bytes")) << test.what;
    EXPECT_EQ(sizes(Export(c, "p")), (std::map<std::string, size_t>{{"keep.txt", 4}})) << test.what;
    EXPECT_TRUE(Tree(data() + "/tmp").empty()) << test.what;  // staging cleaned up
  }

  Import(c, "p", {{"one.txt", half}, {"d/two.txt", half}});  // exactly the limit
  Entries exported = Export(c, "p");
  EXPECT_EQ(sizes(exported),
            (std::map<std::string, size_t>{
                {"d/", 0}, {"d/two.txt", half.size()}, {"keep.txt", 4}, {"one.txt", half.size()}}));
  EXPECT_TRUE(exported["one.txt"] == half && exported["d/two.txt"] == half);
}

TEST_F(DevServerTest, NamesThatLeaveTheirDirectoryAreRefused) {
  Start();
  httplib::Client c = Authed();
  CreateProject(c, "p");
  std::vector<std::string> before = Tree(scratch_.path());
  // Each path names a project, file or run that is not a single safe element.
  for (const char* path : {"/api/projects/..", "/api/projects/.", "/api/projects/%2E%2E",
                           "/api/projects/a%2Fb", "/api/projects/..%2F..%2Fescaped"}) {
    auto created = c.Post(path);
    ASSERT_TRUE(created) << path;
    EXPECT_EQ(created->status / 100, 4) << path;
    auto deleted = c.Delete(path);
    ASSERT_TRUE(deleted) << path;
    EXPECT_EQ(deleted->status / 100, 4) << path;
  }
  auto upload =
      c.Post(std::string("/api/workspace/upload/") + kUser + "/p/..", Part("file", "content"));
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status / 100, 4);
  auto upload_up =
      c.Post(std::string("/api/workspace/upload/") + kUser + "/../p", Part("file", "content"));
  ASSERT_TRUE(upload_up);
  EXPECT_EQ(upload_up->status / 100, 4);
  EXPECT_EQ(c.Get("/api/flows/..%2Fprojects/mesosTasks")->status, 404);
  EXPECT_EQ(Tree(scratch_.path()), before);
  EXPECT_EQ(c.Get("/api/projects")->body, R"(["p"])");
}

TEST_F(DevServerTest, BodiesOverTheLimitGet413AndTheServerGoesOn) {
  Start({"--max-body", "2000"});
  httplib::Client c = Authed();
  CreateProject(c, "p");
  auto big = c.Put("/api/projects/p/upload", Part("files", std::string(4000, 'x')));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  Import(c, "p", {{"small.txt", "small"}});
  EXPECT_EQ(Export(c, "p"), (Entries{{"small.txt", "small"}}));
}

// One letter per request: "o" answered 200 with its whole body, "u" 503,
// "c" cut short (no complete answer).
std::string FaultPattern(DevServer& server, const std::string& token, int requests) {
  std::string pattern;
  for (int i = 0; i < requests; ++i) {
    httplib::Client c = server.Client();
    c.set_bearer_token_auth(token);
    auto res = c.Get("/api/projects");
    pattern += !res ? 'c' : res->status == 503 ? 'u' : res->status == 200 ? 'o' : '?';
  }
  return pattern;
}

TEST_F(DevServerTest, FaultsAreInjectedAtTheGivenRateAndRepeatForASeed) {
  Start({"--fail-rate", "0.5", "--fail-seed", "7", "--latency-ms", "1"});
  for (int i = 0; i < 10; ++i) Token();  // the token endpoint never fails
  std::string first = FaultPattern(*server_, Token(), 40);
  EXPECT_THAT(first, HasSubstr("o"));
  EXPECT_THAT(first, HasSubstr("u"));
  EXPECT_THAT(first, HasSubstr("c"));
  EXPECT_THAT(first, Not(HasSubstr("?")));
  Start({"--fail-rate", "0.5", "--fail-seed", "7"});
  EXPECT_EQ(FaultPattern(*server_, Token(), 40), first);
  Start({"--fail-rate", "1"});
  EXPECT_THAT(FaultPattern(*server_, Token(), 10), Not(HasSubstr("o")));
}

// Every answer leaves no earlier than the latency after its request came,
// small ones (held by the watcher) and big ones (held by their worker)
// alike, on connections kept for the next request and at once on many.
TEST_F(DevServerTest, AnswersLeaveNoEarlierThanTheLatency) {
  constexpr auto kLatency = std::chrono::milliseconds(300);
  Start({"--latency-ms", "300"});
  httplib::Client c = Authed();
  c.set_keep_alive(true);
  CreateProject(c, "p");
  Import(c, "p", {{"big.bin", std::string(256 * 1024, 'x')}});
  for (int round = 0; round < 2; ++round) {
    auto asked = std::chrono::steady_clock::now();
    auto small = c.Get("/api/users/current");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kLatency);
    asked = std::chrono::steady_clock::now();
    EXPECT_EQ(Export(c, "p").at("big.bin").size(), 256u * 1024);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kLatency);
  }
  const std::string token = Token();
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  std::atomic<int> early{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      httplib::Client one = server_->Client();
      one.set_bearer_token_auth(token);
      const auto asked = std::chrono::steady_clock::now();
      auto res = one.Get("/api/projects");
      if (res && res->status == 200) ++answered;
      if (std::chrono::steady_clock::now() - asked < kLatency) ++early;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(early, 0);
}

TEST_F(DevServerTest, UploadStoresTheFileInTheUsersWorkspace) {
  Start();
  httplib::Client c = Authed();
  CreateProject(c, "p");
  std::string base = std::string("/api/workspace/upload/") + kUser;
  auto ok = c.Post(base + "/p/data.csv", Part("file", "a,b\n1,2\n"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(ReadText(data() + "/workspace/" + kUser + "/p/data.csv"), "a,b\n1,2\n");

  EXPECT_EQ(c.Post("/api/workspace/upload/someone-else/p/x", Part("file", "x"))->status, 403);
  EXPECT_EQ(c.Post(base + "/nope/x", Part("file", "x"))->status, 404);
  EXPECT_EQ(c.Post(base + "/p/x", Part("files", "x"))->status, 400);
}

TEST_F(DevServerTest, GitRequestsAreCheckedAndRecorded) {
  Start();
  httplib::Client c = Authed();
  CreateProject(c, "p1");
  auto put = [&](const std::string& body) {
    auto res = c.Put("/api/git", body, "application/json; charset=utf-8");
    return res ? res->status : -1;
  };
  EXPECT_EQ(
      put(R"({"project":"p1","command":"pull","params":{"remote":"origin","remoteBranchName":"master"}})"),
      200);
  EXPECT_EQ(
      put(R"({"project":"p1","command":"remote:add","params":{"name":"up","uri":"https://example.invalid/r.git"}})"),
      200);

  struct Case {
    const char* what;
    const char* body;
    int status;
  } cases[] = {
      {"unknown command", R"({"project":"p1","command":"push","params":{}})", 400},
      {"pull without branch", R"({"project":"p1","command":"pull","params":{"remote":"origin"}})",
       400},
      {"remote:add without uri", R"({"project":"p1","command":"remote:add","params":{"name":"o"}})",
       400},
      {"params not texts",
       R"({"project":"p1","command":"pull","params":{"remote":1,"remoteBranchName":"m"}})", 400},
      {"no project", R"({"command":"pull","params":{"remote":"o","remoteBranchName":"m"}})", 400},
      {"not an object", R"(["pull"])", 400},
      {"not JSON", "pull origin master", 400},
      {"unknown project",
       R"({"project":"nope","command":"pull","params":{"remote":"o","remoteBranchName":"m"}})",
       404},
  };
  for (const auto& test : cases) EXPECT_EQ(put(test.body), test.status) << test.what;

  std::string recorded = ReadText(data() + "/git.log");
  std::vector<nlohmann::json> lines;
  std::istringstream in(recorded);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["command"], "pull");
  EXPECT_EQ(lines[0]["params"]["remoteBranchName"], "master");
  EXPECT_EQ(lines[1]["params"]["uri"], "https://example.invalid/r.git");
}

class DevServerFlowTest : public DevServerTest {
 protected:
  // User u17 and flow default/nightly have the identifier below (the SHA-1
  // of "u17/default/.flow/nightly", first 32 hex digits).
  static constexpr char kNightly[] = "ea441cae4b17d76ec895aabab4b01cde";

  std::string Latest(httplib::Client& c, const std::string& id) {
    auto res = c.Get("/api/flowDefs/latest/" + id);
    return res && res->status == 200 ? res->body : "";
  }
  nlohmann::json Tasks(httplib::Client& c, const std::string& run) {
    auto res = c.Get("/api/flows/" + run + "/mesosTasks");
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  }
  std::vector<std::string> Statuses(httplib::Client& c, const std::string& run) {
    std::vector<std::string> out;
    for (const auto& task : Tasks(c, run)) out.push_back(task["status"]);
    return out;
  }
  std::string FlowIdOf(httplib::Client& c, const std::string& name) {
    auto defs = nlohmann::json::parse(c.Get("/api/flowDefs")->body);
    for (const auto& f : defs["flows"]) {
      if (f["name"] == name) return f["id"];
    }
    return "";
  }
};

TEST_F(DevServerFlowTest, DefinitionsAreTheFilesOfEachProjectsFlowDirectory) {
  Start({"--user-id", "u17"});
  httplib::Client c = Authed();
  CreateProject(c, "default");
  CreateProject(c, "sales");
  Import(c, "default",
         {{".flow/nightly", "job: a.sh\n"},
          {".flow/b", ""},
          {".flow/.hidden", ""},
          {".flow/sub/deeper", ""},
          {"scripts/a.sh", "echo"}});
  Import(c, "sales", {{".flow/nightly", ""}});

  auto res = c.Get("/api/flowDefs");
  ASSERT_TRUE(res);
  std::vector<std::string> names;
  nlohmann::json defs = nlohmann::json::parse(res->body);
  for (const auto& f : defs["flows"]) names.push_back(f["name"]);
  EXPECT_THAT(names, testing::ElementsAre("u17/default/.flow/b", "u17/default/.flow/nightly",
                                          "u17/sales/.flow/nightly"));
  EXPECT_EQ(FlowIdOf(c, "u17/default/.flow/nightly"), kNightly);
}

TEST_F(DevServerFlowTest, RunLifecycleStartRunningStopKilled) {
  Start({"--user-id", "u17", "--run-seconds", "600"});
  httplib::Client c = Authed();
  CreateProject(c, "default");
  Import(c, "default",
         {{".flow/nightly", "jobs:\n  - job: extract.sh\n  - job: report.sh --day 1\n"}});

  EXPECT_EQ(c.Get(std::string("/api/flowDefs/latest/") + kNightly)->status, 404);
  auto started = c.Put(std::string("/api/flowDefs/") + kNightly + "/start");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200);
  std::string run = Latest(c, kNightly);
  ASSERT_FALSE(run.empty());

  nlohmann::json tasks = Tasks(c, run);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["status"], "RUNNING");
  EXPECT_EQ(tasks[1]["jobExpression"], "report.sh --day 1");
  EXPECT_TRUE(tasks[0]["startTime"].is_number_integer());
  EXPECT_TRUE(tasks[0]["taskId"].is_string());
  EXPECT_NE(tasks[0]["id"], tasks[1]["id"]);

  // Starting a running flow does nothing.
  EXPECT_EQ(c.Put(std::string("/api/flowDefs/") + kNightly + "/start")->status, 200);
  EXPECT_EQ(Latest(c, kNightly), run);

  EXPECT_EQ(c.Put(std::string("/api/flowDefs/") + kNightly + "/stop")->status, 200);
  EXPECT_THAT(Statuses(c, run), testing::ElementsAre("KILLED", "KILLED"));

  EXPECT_EQ(c.Put(std::string("/api/flowDefs/") + kNightly + "/start")->status, 200);
  std::string second = Latest(c, kNightly);
  EXPECT_NE(second, run);
  EXPECT_THAT(Statuses(c, second), testing::ElementsAre("RUNNING", "RUNNING"));
  EXPECT_THAT(Statuses(c, run), testing::ElementsAre("KILLED", "KILLED"));
}

TEST_F(DevServerFlowTest, FinishedRunsSucceedOrFailAsTheirDefinitionSays) {
  Start({"--run-seconds", "0"});
  httplib::Client c = Authed();
  CreateProject(c, "p");
  Import(c, "p",
         {{".flow/ok", "# no jobs: one task named after the flow\n"},
          {".flow/bad", "job: one.sh\njob: two.sh\nfail: true\n"}});
  std::string ok = FlowIdOf(c, std::string(kUser) + "/p/.flow/ok");
  std::string bad = FlowIdOf(c, std::string(kUser) + "/p/.flow/bad");
  ASSERT_EQ(c.Put("/api/flowDefs/" + ok + "/start")->status, 200);
  ASSERT_EQ(c.Put("/api/flowDefs/" + bad + "/start")->status, 200);

  nlohmann::json ok_tasks = Tasks(c, Latest(c, ok));
  ASSERT_EQ(ok_tasks.size(), 1u);
  EXPECT_EQ(ok_tasks[0]["status"], "SUCCEEDED");
  EXPECT_EQ(ok_tasks[0]["jobExpression"], "ok");
  EXPECT_THAT(Statuses(c, Latest(c, bad)), testing::ElementsAre("SUCCEEDED", "FAILED"));
  // A finished run is not stopped: its statuses stay.
  EXPECT_EQ(c.Put("/api/flowDefs/" + bad + "/stop")->status, 200);
  EXPECT_THAT(Statuses(c, Latest(c, bad)), testing::ElementsAre("SUCCEEDED", "FAILED"));
}

// "fail_task" chooses the task that fails, by the number of its job line or
// by its expression; one that names no job fails nothing.
TEST_F(DevServerFlowTest, ChosenTaskFails) {
  Start({"--run-seconds", "0"});
  httplib::Client c = Authed();
  CreateProject(c, "p");
  const struct {
    std::string flow;
    std::string definition;
    std::vector<std::string> statuses;
  } cases[] = {
      {"second",
       "job: a.sh\njob: b.sh\njob: c.sh\nfail_task: 2\n",
       {"SUCCEEDED", "FAILED", "SUCCEEDED"}},
      {"named", "fail_task: a.sh --x\n- job: a.sh --x\n- job: b.sh\n", {"FAILED", "SUCCEEDED"}},
      {"beyond", "job: a.sh\nfail_task: 2\n", {"SUCCEEDED"}},
      {"unnamed", "job: a.sh\nfail_task: z.sh\n", {"SUCCEEDED"}},
  };
  Entries files;
  for (const auto& test : cases) files[".flow/" + test.flow] = test.definition;
  Import(c, "p", files);
  for (const auto& test : cases) {
    const std::string id = FlowIdOf(c, std::string(kUser) + "/p/.flow/" + test.flow);
    ASSERT_EQ(c.Put("/api/flowDefs/" + id + "/start")->status, 200) << test.flow;
    EXPECT_EQ(Statuses(c, Latest(c, id)), test.statuses) << test.flow;
  }
}

TEST_F(DevServerFlowTest, UnknownFlowsAndRunsAre404) {
  Start();
  httplib::Client c = Authed();
  CreateProject(c, "p");
  for (const std::string id : {"ea441cae4b17d76ec895aabab4b01cde", "not-an-id"}) {
    EXPECT_EQ(c.Put("/api/flowDefs/" + id + "/start")->status, 404) << id;
    EXPECT_EQ(c.Put("/api/flowDefs/" + id + "/stop")->status, 404) << id;
    EXPECT_EQ(c.Get("/api/flowDefs/latest/" + id)->status, 404) << id;
  }
  EXPECT_EQ(c.Get("/api/flows/run-0123/mesosTasks")->status, 404);
  EXPECT_EQ(c.Get("/api/flowDefs")->body, R"({"flows":[]})");
}

// vedorez waiting on a run that is stopped while it watches: the run ends
// KILLED, which is no success. A misspelt project has no flow to wait for.
TEST_F(DevServerFlowTest, WaitOnARunStoppedWhileWatchedEndsKilled) {
  Start({"--user-id", "u17", "--run-seconds", "600"});
  httplib::Client c = Authed();
  CreateProject(c, "default");
  Import(c, "default", {{".flow/nightly", "job: extract.sh\njob: report.sh\n"}});
  testsupport::CliEnv env;
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port());
  env.WriteStandardConfig(url + "/oauth2/default", url + "/api", kClientId, kSecret);

  bool stopped = false;
  auto r = env.VedorezInterrupted(
      {"flow", "start", "--wait", "--interval", "50ms", "--timeout", "40s", "nightly"},
      [&] {
        // Never an interrupt: stops the run once vedorez has started it.
        if (!stopped && !Latest(c, kNightly).empty()) {
          auto res = c.Put(std::string("/api/flowDefs/") + kNightly + "/stop");
          stopped = res && res->status == 200;
        }
        return false;
      },
      {{"TZ", "UTC0"}, {"VEDOREZ_MIN_INTERVAL", "50ms"}});
  EXPECT_TRUE(stopped);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.out, testing::MatchesRegex("nightly started\n"
                                           "\\(1\\), name: nightly, status: KILLED, startTime: "
                                           "[0-9T:-]+Z\n"
                                           "(    task: [^\n]+, status: KILLED, job: [^\n]+\n)+"));
  EXPECT_THAT(r.err, testing::ContainsRegex("nightly: KILLED \\(run-[0-9a-f]+\\) after [0-9]+s\n"
                                            "Error: did not succeed: nightly \\(KILLED\\)\n"));
  // An outcome, not a misused command line: no usage after the error.
  EXPECT_THAT(r.err, Not(HasSubstr("Usage:")));

  // A time-out (exit 3) likewise.
  r = env.Vedorez({"flow", "start", "--wait", "--timeout", "1s", "nightly"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\nError: "));
  EXPECT_THAT(r.err, Not(HasSubstr("Usage:")));

  r = env.Vedorez({"flow", "start", "--wait", "-p", "defualt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, testing::StartsWith("Error: no flows to start in project defualt\n"));
}

TEST_F(DevServerFlowTest, StateSurvivesARestart) {
  Start({"--user-id", "u17", "--run-seconds", "600"});
  std::string token = Token();
  {
    httplib::Client c = server_->Client();
    c.set_bearer_token_auth(token);
    CreateProject(c, "default");
    Import(c, "default", {{".flow/nightly", ""}});
    ASSERT_EQ(c.Put(std::string("/api/flowDefs/") + kNightly + "/start")->status, 200);
  }
  std::string run;
  {
    httplib::Client c = server_->Client();
    c.set_bearer_token_auth(token);
    run = Latest(c, kNightly);
  }
  ASSERT_EQ(server_->Stop(), 0);

  Start({"--user-id", "u17", "--run-seconds", "600"});
  httplib::Client c = server_->Client();
  c.set_bearer_token_auth(token);  // the token issued before the restart
  EXPECT_EQ(c.Get("/api/projects")->body, R"(["default"])");
  EXPECT_EQ(Latest(c, kNightly), run);
  EXPECT_THAT(Statuses(c, run), testing::ElementsAre("RUNNING"));
  EXPECT_EQ(Export(c, "default"), (Entries{{".flow/", ""}, {".flow/nightly", ""}}));
}

TEST_F(DevServerTest, RequestLogNamesEachRequestAndMasksCredentials) {
  Start({"--verbose"});
  std::string token = Token();
  httplib::Client c = server_->Client();
  c.set_bearer_token_auth(token);
  c.Get("/api/projects");
  c.Get("/api/nowhere");
  c.Get("/api/x%0AGET%20/api/forged%20200");
  server_->Stop();

  std::string text = ReadText(log());
  EXPECT_THAT(text, HasSubstr("POST /token 200\n"));
  EXPECT_THAT(text, HasSubstr("GET /api/projects 200\n"));
  EXPECT_THAT(text, HasSubstr("GET /api/nowhere 404\n"));
  EXPECT_THAT(text, HasSubstr("GET /api/x\\x0aGET /api/forged 200 404\n"));
  EXPECT_THAT(text, HasSubstr("Authorization: [MASKED]\n"));
  EXPECT_THAT(text, Not(HasSubstr(token)));
  EXPECT_THAT(text, Not(HasSubstr(kSecret)));
  EXPECT_THAT(Tree(data() + "/tokens").front(), Not(HasSubstr(token)));
}

TEST_F(DevServerTest, BasePathMovesEveryOperation) {
  Start({"--base-path", "/nimb/v1/"});
  httplib::Client c = Authed();
  EXPECT_EQ(c.Get("/nimb/v1/users/current")->status, 200);
  EXPECT_EQ(c.Get("/api/users/current")->status, 404);
}

// Connections that hog a server's workers: `trickling` of them send the start
// of a request one byte every `every` (three seconds unless said) and never
// finish it, `idle` of them send nothing. Each is opened again as soon as the
// server drops it. They run on one thread until destruction (ten minutes at
// most).
class SlowClients {
 public:
  SlowClients(int port, int trickling, int idle,
              std::chrono::milliseconds every = std::chrono::seconds(3))
      : port_(port), every_(every) {
    thread_ = std::thread([this, trickling, idle] { Run(trickling, idle); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;
  int opened() const { return opened_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    bool trickle = false;
    int fd = -1;
    size_t sent = 0;
    Clock::time_point next_byte;
  };

  int Open() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ++opened_;
      return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }

  // True when the server has closed the connection (or answered it).
  static bool Dropped(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0;
  }

  void Run(int trickling, int idle) {
    static const std::string kStart = "GET /api/projects HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<Connection> connections(static_cast<size_t>(trickling + idle));
    for (int i = 0; i < trickling; ++i) connections[static_cast<size_t>(i)].trickle = true;
    for (int tick = 0; tick < 6000 && !stop_; ++tick) {
      const auto now = Clock::now();
      for (Connection& c : connections) {
        if (c.fd >= 0 && Dropped(c.fd)) {
          close(c.fd);
          c.fd = -1;
        }
        if (c.fd < 0) {
          c.fd = Open();
          c.sent = 0;
          c.next_byte = now;
        }
        if (c.fd >= 0 && c.trickle && now >= c.next_byte) {
          char byte = c.sent < kStart.size() ? kStart[c.sent] : 'x';
          if (send(c.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++c.sent;
          c.next_byte = now + every_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (Connection& c : connections) {
      if (c.fd >= 0) close(c.fd);
    }
  }

  int port_;
  std::chrono::milliseconds every_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

// `count` files of 1 KiB each ("f0000" ...), with "scripts/run.sh" saying "new".
Entries ManyFiles(int count) {
  Entries entries{{"scripts/run.sh", "new"}};
  char name[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "f%04d", i);
    entries[name] = std::string(1 << 10, static_cast<char>('a' + i % 26));
  }
  return entries;
}

// Polls `done` every 2 ms for at most 60 s; false when it never held.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 30000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// How many entries a directory holds (0 when it cannot be read).
size_t CountEntries(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

TEST_F(DevServerTest, BusyAndSlowClientsDoNotHoldUpOthers) {
  Start();
  httplib::Client c = Authed();
  CreateProject(c, "big");
  CreateProject(c, "small");
  const std::string archive = MakeZip(ManyFiles(3000));

  // Twelve connections trickle, twelve stay silent, one client imports 3000 files.
  SlowClients slow(server_->port(), 12, 12);
  ASSERT_TRUE(Eventually([&] { return slow.opened() >= 24; }));
  int imported = -1;
  std::thread import([&] {
    httplib::Client importer = Authed();
    importer.set_read_timeout(120, 0);
    auto res = importer.Put("/api/projects/big/upload", Part("files", archive));
    imported = res ? res->status : -1;
  });
  EXPECT_TRUE(Eventually([&] {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(data() + "/tmp", ec)) {
      if (CountEntries(e.path().string() + "/unpacked") > 0) return true;
    }
    return false;
  })) << "the import never started unpacking";

  // Another client's command is answered all the same.
  testsupport::CliEnv env;
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port());
  env.WriteStandardConfig(url + "/oauth", url + "/api", kClientId, kSecret);
  testsupport::RunResult list = env.Vedorez({"project", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "big\nsmall\n");

  import.join();
  EXPECT_EQ(imported, 200);
  EXPECT_EQ(CountEntries(UserDir() + "/big"), 3001u);  // f0000... and scripts
}

// Clients that send a header byte a second, under the pause limit, hold no
// worker while their heads come: with more of them than workers, a whole
// request is still answered, and none of them was dropped meanwhile. Past
// the head limit each is dropped (and opened again).
TEST_F(DevServerTest, SlowHeadsHoldNoWorkerAndEndAtTheHeadLimit) {
  Start({"--workers", "64", "--head-timeout", "30"});
  {
    SlowClients slow(server_->port(), 70, 0, std::chrono::seconds(1));
    ASSERT_TRUE(Eventually([&] { return slow.opened() >= 70; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a byte or two each
    httplib::Client c = Authed();
    auto res = c.Get("/api/users/current");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(slow.opened(), 70);
  }

  Start({"--head-timeout", "2"});
  SlowClients slow(server_->port(), 3, 0, std::chrono::seconds(1));
  EXPECT_TRUE(Eventually([&] { return slow.opened() >= 6; })) << slow.opened();
}

TEST_F(DevServerTest, KilledImportLeavesTheProjectAsItWasOrWholeNeverHalf) {
  const std::vector<std::string> before = {"keep.txt", "scripts", "scripts/run.sh"};
  const Entries added = ManyFiles(2000);
  const std::string archive = MakeZip(added);
  std::vector<std::string> after = before;
  for (const auto& entry : added) {
    if (entry.first != "scripts/run.sh") after.push_back(entry.first);
  }
  std::sort(after.begin(), after.end());

  struct Case {
    const char* when;
    std::function<bool()> kill_now;
  } cases[] = {
      // While the archive is being unpacked: nothing of it is in the project.
      {"mid-unpack",
       [&] {
         std::error_code ec;
         for (const auto& e : stdfs::directory_iterator(data() + "/tmp", ec)) {
           if (CountEntries(e.path().string() + "/unpacked") > 10) return true;
         }
         return false;
       }},
      // As soon as anything new shows in the project: all of it must be there.
      {"first sign in the project", [&] { return CountEntries(UserDir() + "/p") > 2; }},
  };
  for (const auto& test : cases) {
    stdfs::remove_all(data());
    Start();
    httplib::Client c = Authed();
    CreateProject(c, "p");
    Import(c, "p", {{"keep.txt", "kept"}, {"scripts/run.sh", "old"}});
    std::thread import([&] {
      httplib::Client importer = Authed();
      importer.set_read_timeout(120, 0);
      importer.Put("/api/projects/p/upload", Part("files", archive));
    });
    bool seen = Eventually(test.kill_now);
    server_->Kill();
    import.join();
    EXPECT_TRUE(seen) << test.when;

    Start();  // clears what the killed process left in tmp/
    EXPECT_TRUE(Tree(data() + "/tmp").empty()) << test.when;
    std::vector<std::string> now = Tree(UserDir() + "/p");
    std::string script = ReadText(UserDir() + "/p/scripts/run.sh");
    if (test.when == std::string("mid-unpack")) {
      EXPECT_EQ(now, before) << test.when;
    } else {
      EXPECT_EQ(now, after) << test.when;  // (a failure prints some 2000 names)
    }
    EXPECT_EQ(script, now == before ? "old" : "new") << test.when;
  }
}

TEST(DevServerFlags, BadCommandLinesFailWithAMessage) {
  testsupport::RunOptions options;
  options.timeout_seconds = 20;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--port", "70000", "--client-secret", "s"}, "--port"},
      {{"--run-seconds", "soon", "--client-secret", "s"}, "--run-seconds"},
      {{"--max-unzipped", "0", "--client-secret", "s"}, "--max-unzipped"},
      {{"--max-unzipped=1099511627777", "--client-secret", "s"}, "from 1 to 1099511627776"},
      {{"--max-unzipped", "1GiB", "--client-secret", "s"}, "--max-unzipped"},
      {{"--workers", "0", "--client-secret", "s"}, "--workers"},
      {{"--fail-rate", "1.5", "--client-secret", "s"}, "want a fraction from 0 to 1"},
      {{"--fail-rate", "0.5x", "--client-secret", "s"}, "--fail-rate"},
      {{"--latency-ms", "60001", "--client-secret", "s"}, "--latency-ms"},
      {{"--bogus", "--client-secret", "s"}, "unknown flag: --bogus"},
      {{"--port", "0"}, "client secret is required"},
      {{"--user-id", "../up", "--client-secret", "s", "--port", "0"}, "user ID"},
  };
  for (const auto& test : cases) {
    auto result = testsupport::Run(DevserverBin(), test.args, options);
    EXPECT_EQ(result.status, 2) << test.message;
    EXPECT_THAT(result.err, HasSubstr(test.message));
    EXPECT_EQ(result.out, "");
  }
  auto help = testsupport::Run(DevserverBin(), {"--help"}, options);
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--run-seconds"));
  EXPECT_THAT(help.out, HasSubstr("--max-unzipped BYTES"));
}

}  // namespace
