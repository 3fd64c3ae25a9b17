// End-to-end tests of `vedorez project ...` against loopback servers: the
// requests the service receives, the lines printed, the error texts, the exit
// status and the files left behind.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testsupport::CliEnv;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::RunResult;

const char kToken[] = "tok-7f3a9c1e5b";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A loopback URL on a port where nothing listens: the port is bound, then
// released without listening.
std::string RefusedURL(const std::string& userinfo, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return "http://" + userinfo + "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

// Answers with `status` and its usual reason phrase; httplib fills it in.
LoopbackServer::Handler Status(int status, std::string body = "") {
  return [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, "application/octet-stream");
  };
}

// A service at <server>/api with a token endpoint and user u1. Tests add
// their own routes, then call Serve().
class ProjectCli : public testing::Test {
 protected:
  void Serve(const std::string& level = "info") {
    testsupport::AddTokenEndpoint(api_, testsupport::TokenGrant().Token(kToken));
    api_.Get("/api/users/current", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"u1","roles":["user"]})", "application/json");
    });
    api_.Start();
    env_.WriteStandardConfig(api_.url() + "/oauth", api_.url() + "/api", "test-client-0123456789",
                             "s3cr3t-value", level);
  }

  RunResult Project(std::vector<std::string> args) const {
    args.insert(args.begin(), "project");
    return env_.Vedorez(args);
  }

  // The requests to the service itself (token requests left out).
  std::vector<RecordedRequest> Calls() const {
    std::vector<RecordedRequest> calls;
    for (const RecordedRequest& r : api_.requests()) {
      if (r.target.rfind("/api/", 0) == 0) calls.push_back(r);
    }
    return calls;
  }

  std::vector<std::string> Targets(const std::string& method) const {
    std::vector<std::string> targets;
    for (const RecordedRequest& r : Calls()) {
      if (r.method == method) targets.push_back(r.target);
    }
    return targets;
  }

  std::string Work(const std::string& name) const { return env_.work() + "/" + name; }

  LoopbackServer api_;
  CliEnv env_;
};

// ---- the group and its flags ----

TEST_F(ProjectCli, GroupPrintsItsHelpAndRunsNothing) {
  Serve();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}}) {
    RunResult run = Project(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Update a project in the user's account\n\nUsage:\n"));
    EXPECT_THAT(run.out, HasSubstr("Aliases:\n  project, project\n"));
    for (const char* line :
         {"  clear           Remove all content of a project\n",
          "  create          Create a new project\n", "  delete          delete a project\n",
          "  export          Export content of a project into a zip archive\n",
          "  git             Run git command\n",
          "  import          Import flows and scripts into a project\n",
          "  import-template Import templated flows into a project\n",
          "  list            List all projects\n",
          "  upload          Upload files to a project\n"}) {
      EXPECT_THAT(run.out, HasSubstr(line));
    }
  }
  EXPECT_TRUE(api_.requests().empty());
}

TEST_F(ProjectCli, SubcommandHelpShowsLongTextAndFlags) {
  Serve();
  struct Case {
    std::string cmd;
    std::vector<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"clear",
       {"Remove all content of a project including flows and scripts\n\nUsage:\n"
        "  vedorez project clear [flags]\n"}},
      {"delete", {"Delete a project and ignore if the project doesn't exist\n"}},
      {"git", {"Run git command in this project\n", "  -n, --name string   project name\n"}},
      {"import",
       {"Import flows and scripts into a project and merge with existing content\n",
        "  -d, --dir string    directory name to be imported\n",
        "  -f, --file string   zip file name\n"}},
      {"import-template",
       {"Import templated flows into a project and merge with existing content\n",
        "  -d, --dir string   directory where template files are stored\n",
        "  -v, --var string   json string '{\"FlowVar01\":\"val01\"}' to bind to fields in the "
        "template files\n"}},
      {"list", {"List all projects owned by the user\n"}},
      {"upload",
       {"Upload files to the specified project subject to certain size limit\n",
        "  -f, --file string   file name or URL\n",
        "  -u, --user string   username:password for URL with authentication\n"}},
  };
  for (const Case& c : cases) {
    RunResult run = Project({c.cmd, "--help"});
    EXPECT_EQ(run.status, 0) << c.cmd;
    for (const std::string& text : c.wanted) EXPECT_THAT(run.out, HasSubstr(text)) << c.cmd;
  }
}

TEST_F(ProjectCli, MissingRequiredFlagsStopBeforeTheHandler) {
  Serve();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"git", "pull"}, R"(required flag(s) "name" not set)"},
      {{"import-template", "p1"}, R"(required flag(s) "dir", "var" not set)"},
      {{"import-template", "p1", "-v", "{}"}, R"(required flag(s) "dir" not set)"},
      {{"upload", "p1"}, R"(required flag(s) "file" not set)"},
  };
  for (const auto& [args, error] : cases) {
    RunResult run = Project(args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_THAT(run.err, HasSubstr("Error: " + error + "\n")) << args[0];
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(api_.requests().empty());
}

// ---- list ----

TEST_F(ProjectCli, ListPrintsSortedNamesPlainOrJson) {
  api_.Get("/api/projects", Status(200, R"(["b","a","B","x<&>"])"));
  Serve();
  RunResult plain = Project({"list", "ignored", "words"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "B\na\nb\nx<&>\n");
  RunResult json = Project({"list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\"name\":[\"B\",\"a\",\"b\",\"x\\u003c\\u0026\\u003e\"]}\n");
  RunResult global = env_.Vedorez({"--json", "project", "list"});
  EXPECT_EQ(global.out, json.out);

  ASSERT_EQ(Calls().size(), 3u);
  for (const RecordedRequest& r : Calls()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/projects");
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST_F(ProjectCli, ListOfNothing) {
  int call = 0;
  api_.Get("/api/projects", [&call](const httplib::Request&, httplib::Response& res) {
    res.set_content(call++ % 2 == 0 ? "[]" : "null", "application/json");
  });
  Serve();
  for (int i = 0; i < 2; ++i) {
    RunResult plain = Project({"list"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "");
    RunResult json = Project({"list", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"name\":null}\n");
  }
}

TEST_F(ProjectCli, ListFailuresPrintNothing) {
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {R"({"name":["a"]})", "expected a JSON array, got object"},
      {R"(["a",7])", "not a string"},
      {R"(["a",null])", "not a string"},
      {R"(["a","b")", "unexpected end of JSON input"},
  };
  size_t next = 0;
  api_.Get("/api/projects", [&](const httplib::Request&, httplib::Response& res) {
    if (next < bodies.size()) {
      res.set_content(bodies[next++].first, "application/json");
    } else {
      res.status = 500;
    }
  });
  Serve();
  for (const auto& [body, error] : bodies) {
    RunResult run = Project({"list", "--json"});
    EXPECT_EQ(run.status, 1) << body;
    EXPECT_EQ(run.out, "") << body;
    EXPECT_THAT(run.err, HasSubstr(error)) << body;
  }
  // A refused request reports the refusal itself.
  RunResult refused = Project({"list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err,
              HasSubstr("Error: GET returns non 200 status: 500 Internal Server Error\n"));
}

// ---- create, delete, clear ----

struct EachCase {
  std::string cmd, method, suffix, done;
};
const std::vector<EachCase> kEachCases = {
    {"create", "POST", "", "created"},
    {"delete", "DELETE", "", "deleted"},
    {"clear", "PUT", "/clear", "cleared"},
};

TEST_F(ProjectCli, CreateDeleteClearActOnEachNameInOrder) {
  for (const char* path : {"/api/projects/(.*)"}) {
    api_.Post(path, Status(200));
    api_.Delete(path, Status(200));
    api_.Put(path, Status(200));
  }
  Serve();
  for (const EachCase& c : kEachCases) {
    api_.ClearRequests();
    // Names go into the URL unchanged but for "?", "#" and "%", which would
    // otherwise address another project: a "/" adds a path level, and a blank
    // can only travel as %20.
    RunResult run = Project({c.cmd, "p1", "team/p2", "q?x=1", "a b", "h#x"});
    EXPECT_EQ(run.status, 0) << c.cmd << ": " << run.err;
    EXPECT_EQ(run.out, "p1 " + c.done + "\nteam/p2 " + c.done + "\nq?x=1 " + c.done + "\na b " +
                           c.done + "\nh#x " + c.done + "\n");
    EXPECT_EQ(Targets(c.method),
              (std::vector<std::string>{
                  "/api/projects/p1" + c.suffix, "/api/projects/team/p2" + c.suffix,
                  "/api/projects/q%3Fx=1" + c.suffix, "/api/projects/a%20b" + c.suffix,
                  "/api/projects/h%23x" + c.suffix}))
        << c.cmd;
    ASSERT_EQ(Calls().size(), 5u) << c.cmd;
    for (const RecordedRequest& r : Calls()) {
      EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
      EXPECT_EQ(r.body, "");
      // Only the clear command declares a (JSON) content type.
      EXPECT_EQ(r.Header("Content-Type"), c.cmd == "clear" ? "application/json; charset=utf-8" : "")
          << c.cmd;
    }
  }
}

TEST_F(ProjectCli, CreateDeleteClearStopAtTheFirstFailure) {
  auto rejectB = [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.matches[1] == "b" ? 404 : 200;
  };
  api_.Post("/api/projects/([^/]*)", rejectB);
  api_.Delete("/api/projects/([^/]*)", rejectB);
  api_.Put("/api/projects/([^/]*)/clear", rejectB);
  Serve();
  for (const EachCase& c : kEachCases) {
    api_.ClearRequests();
    RunResult run = Project({c.cmd, "a", "b", "c"});
    EXPECT_EQ(run.status, 1) << c.cmd;
    EXPECT_EQ(run.out, "a " + c.done + "\n");
    EXPECT_THAT(run.err,
                HasSubstr("Error: " + c.method + " returns non 200 status: 404 Not Found\n"));
    EXPECT_EQ(Targets(c.method), (std::vector<std::string>{"/api/projects/a" + c.suffix,
                                                           "/api/projects/b" + c.suffix}));
  }
}

TEST_F(ProjectCli, NamelessCommandsFailBeforeAnyToken) {
  Serve();
  for (const char* cmd : {"create", "delete", "clear", "export"}) {
    RunResult run = Project({cmd});
    EXPECT_EQ(run.status, 1) << cmd;
    EXPECT_THAT(run.err, HasSubstr("Error: must specify at least one project name\n"));
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"upload", "-f", "x.csv"}, {"upload", "a", "b", "-f", "x.csv"}}) {
    RunResult run = Project(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Error: must specify ONE project name\n"));
  }
  EXPECT_TRUE(api_.requests().empty());
  EXPECT_TRUE(env_.TmpEntries().empty());
}

// ---- export ----

TEST_F(ProjectCli, ExportWritesOneArchivePerName) {
  api_.Get("/api/projects/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("PK-archive-of-" + std::string(req.matches[1]), "application/zip");
  });
  Serve();
  WriteFile(Work("a.zip"), "old archive that is much longer than the new one");
  std::filesystem::create_directory(Work("team"));
  RunResult run = Project({"export", "a", "b", "team/c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "a exported\nb exported\nteam/c exported\n");
  EXPECT_EQ(ReadFile(Work("a.zip")), "PK-archive-of-a");
  EXPECT_EQ(ReadFile(Work("b.zip")), "PK-archive-of-b");
  EXPECT_EQ(ReadFile(Work("team/c.zip")), "PK-archive-of-team/c");
  EXPECT_EQ(Targets("GET"), (std::vector<std::string>{"/api/projects/a", "/api/projects/b",
                                                      "/api/projects/team/c"}));

  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(Work("b.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
}

TEST_F(ProjectCli, FailedExportKeepsExistingFilesAndLeavesNoPartialOne) {
  api_.Get("/api/projects/good", Status(200, "fresh"));
  api_.Get("/api/projects/gone", Status(404, "not found page"));
  // Announces more bytes than it sends, then drops the connection.
  api_.Get("/api/projects/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/zip",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write("PK-partial", 10);
                               return true;
                             });
  });
  Serve();
  WriteFile(Work("gone.zip"), "precious");
  WriteFile(Work("cut.zip"), "precious too");

  RunResult gone = Project({"export", "good", "gone", "never"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "good exported\n");
  EXPECT_THAT(gone.err, HasSubstr("Error: GET returns non 200 status: 404 Not Found\n"));
  EXPECT_EQ(ReadFile(Work("good.zip")), "fresh");
  EXPECT_EQ(ReadFile(Work("gone.zip")), "precious");

  RunResult cut = Project({"export", "cut"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "");
  EXPECT_EQ(ReadFile(Work("cut.zip")), "precious too");

  RunResult nodir = Project({"export", "nosuchdir/good"});
  EXPECT_EQ(nodir.status, 1);
  EXPECT_THAT(nodir.err, HasSubstr("no such file or directory"));

  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(env_.work())) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"cut.zip", "gone.zip", "good.zip"}));
  // The cut download is a transient failure: tried again three times.
  EXPECT_EQ(Targets("GET"), (std::vector<std::string>{"/api/projects/good", "/api/projects/gone",
                                                      "/api/projects/cut", "/api/projects/cut",
                                                      "/api/projects/cut", "/api/projects/cut"}));
}

// ---- git ----

TEST_F(ProjectCli, GitSendsTheCommandAsJson) {
  api_.Put("/api/git", Status(200));
  Serve();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"git", "pull", "--name", "p1"},
       R"({"project":"p1","command":"pull","params":{"remote":"origin","remoteBranchName":"master"}})"},
      {{"git", "PULL", "upstream", "-n", "p1"},
       R"({"project":"p1","command":"pull","params":{"remote":"origin","remoteBranchName":"master"}})"},
      {{"git", "pull", "Upstream", "Dev", "-n", "p1"},
       R"({"project":"p1","command":"pull","params":{"remote":"Upstream","remoteBranchName":"Dev"}})"},
      {{"git", "remote:add", "origin", "https://Git.Example/Org/Repo.git", "-n", "a&b"},
       R"({"project":"a\u0026b","command":"remote:add","params":{"name":"origin","uri":"https://Git.Example/Org/Repo.git"}})"},
      // An empty --name counts as given.
      {{"git", "pull", "--name", ""},
       R"({"project":"","command":"pull","params":{"remote":"origin","remoteBranchName":"master"}})"},
  };
  for (const auto& [args, body] : cases) {
    api_.ClearRequests();
    RunResult run = Project(args);
    EXPECT_EQ(run.status, 0) << body << ": " << run.err;
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(Calls().size(), 1u);
    const RecordedRequest r = Calls()[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/api/git");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST_F(ProjectCli, GitFailsOnClientAndServerErrorsOnly) {
  int status = 200;
  api_.Put("/api/git",
           [&status](const httplib::Request&, httplib::Response& res) { res.status = status; });
  Serve("debug");
  const std::vector<std::pair<int, std::string>> cases = {
      {200, ""},
      {202, ""},
      {204, ""},
      {400, "PUT returns non 200 status: 400 Bad Request"},
      {500, "PUT returns non 200 status: 500 Internal Server Error"},
  };
  for (const auto& [code, error] : cases) {
    status = code;
    RunResult run = Project({"git", "pull", "-n", "p1"});
    EXPECT_EQ(run.status, error.empty() ? 0 : 1) << code;
    EXPECT_EQ(run.out, "");
    if (!error.empty()) {
      EXPECT_THAT(run.err, HasSubstr("Error: " + error + "\n"));
    }
    EXPECT_THAT(run.err, HasSubstr("response status: " + std::to_string(code)));
    EXPECT_THAT(run.err, HasSubstr("request header: "));
    EXPECT_THAT(run.err, Not(HasSubstr(kToken)));
  }
}

TEST_F(ProjectCli, GitArgumentErrorsComeBeforeAnyToken) {
  Serve();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"git", "-n", "p1"}, "no git command provided"},
      {{"git", "push", "-n", "p1"}, "git push not supported"},
      {{"git", "Push", "-n", "p1"}, "git push not supported"},
      {{"git", "remote:add", "origin", "-n", "p1"}, "usage: git remote:add origin <uri>"},
  };
  for (const auto& [args, error] : cases) {
    RunResult run = Project(args);
    EXPECT_EQ(run.status, 1) << error;
    EXPECT_THAT(run.err, HasSubstr("Error: " + error + "\n"));
  }
  EXPECT_TRUE(api_.requests().empty());
}

// ---- upload ----

class UploadCli : public ProjectCli {
 protected:
  // The service accepts uploads unless told otherwise.
  void ServeUploads(int status = 200, const std::string& level = "info") {
    api_.Post("/api/workspace/upload/(.*)", Status(status));
    Serve(level);
  }

  std::vector<RecordedRequest> Uploads() const {
    std::vector<RecordedRequest> uploads;
    for (const RecordedRequest& r : Calls()) {
      if (r.method == "POST") uploads.push_back(r);
    }
    return uploads;
  }

  // A download source on its own loopback server.
  LoopbackServer files_;
};

TEST_F(UploadCli, LocalFileIsPostedAndKept) {
  ServeUploads();
  WriteFile(Work("data.csv"), "a,b\n1,2\n");
  RunResult run = Project({"upload", "p1", "-f", "data.csv", "-u", "ignored:pw"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "data.csv uploaded to p1\n");
  ASSERT_EQ(Uploads().size(), 1u);
  const RecordedRequest r = Uploads()[0];
  EXPECT_EQ(r.target, "/api/workspace/upload/u1/p1/data.csv");
  EXPECT_THAT(r.Header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  EXPECT_THAT(r.body, HasSubstr("--part file filename=data.csv\na,b\n1,2\n"));
  EXPECT_EQ(ReadFile(Work("data.csv")), "a,b\n1,2\n");
}

TEST_F(UploadCli, NotAURLIsALocalPath) {
  ServeUploads();
  RunResult run = Project({"upload", "p1", "-f", "HTTP://127.0.0.1:1/x.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("HTTP://127.0.0.1:1/x.csv"));
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(UploadCli, DownloadIsUploadedThenRemoved) {
  files_.Get("/files/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("downloaded " + std::string(req.matches[1]), "text/plain");
  });
  files_.Start();
  ServeUploads();
  WriteFile(env_.tmp() + "/report.csv", "someone else's file");

  RunResult run = Project({"upload", "p1", "-f", files_.url() + "/files/report.csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, MatchesRegex(env_.tmp() + "/[^/]+/report\\.csv uploaded to p1\n"));
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(Uploads()[0].target, "/api/workspace/upload/u1/p1/report.csv");
  EXPECT_THAT(Uploads()[0].body,
              HasSubstr("--part file filename=report.csv\ndownloaded report.csv\n"));
  ASSERT_EQ(files_.requests().size(), 1u);
  EXPECT_EQ(files_.requests()[0].Header("Authorization"), "");
  // Nothing of the run is left, and nothing that was there is touched.
  EXPECT_EQ(env_.TmpLeft(), (std::vector<std::string>{"report.csv"}));
  EXPECT_EQ(ReadFile(env_.tmp() + "/report.csv"), "someone else's file");
}

TEST_F(UploadCli, BasicAuthenticationOnlyWithUser) {
  files_.Get("/f.txt", Status(200, "x"));
  files_.Start();
  ServeUploads();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alice:pw", "Basic YWxpY2U6cHc="},   // alice:pw
      {"alice", "Basic YWxpY2U6"},          // alice: (no password)
      {"alice:p:w", "Basic YWxpY2U6cA=="},  // cut at the second ":" -> alice:p
  };
  for (const auto& [user, header] : cases) {
    RunResult run = Project({"upload", "p1", "-f", files_.url() + "/f.txt", "-u", user});
    EXPECT_EQ(run.status, 0) << user << ": " << run.err;
    ASSERT_FALSE(files_.requests().empty());
    EXPECT_EQ(files_.requests().back().Header("Authorization"), header) << user;
  }
  EXPECT_TRUE(env_.TmpLeft().empty());
}

TEST_F(UploadCli, DownloadFailuresUploadNothingAndLeaveNothing) {
  files_.Get("/missing.csv", Status(404, "<html>not found</html>"));
  files_.Get("/cut.csv", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write("partial", 7);
                               return true;
                             });
  });
  files_.Get("/loop",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  files_.Start();
  ServeUploads();

  const std::vector<std::pair<std::string, std::string>> cases = {
      {files_.url() + "/missing.csv", "Error: GET returns non 200 status: 404 Not Found\n"},
      {files_.url() + "/cut.csv", "Error: "},
      {files_.url() + "/loop", "Error: "},
      {RefusedURL("", "/x.csv"), "Error: "},
      {files_.url() + "/dir/..", "Error: cannot name the downloaded file"},
  };
  for (const auto& [url, error] : cases) {
    RunResult run = Project({"upload", "p1", "-f", url});
    EXPECT_EQ(run.status, 1) << url;
    EXPECT_THAT(run.err, HasSubstr(error)) << url;
    EXPECT_EQ(run.out, "") << url;
    EXPECT_TRUE(env_.TmpLeft().empty()) << url;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(UploadCli, FailedUploadStillRemovesTheDownload) {
  files_.Get("/f.txt", Status(200, "x"));
  files_.Start();
  ServeUploads(413);
  RunResult run = Project({"upload", "p1", "-f", files_.url() + "/f.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Error: POST returns non 200 status: 413 Payload Too Large\n"));
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_TRUE(env_.TmpLeft().empty());
}

TEST_F(UploadCli, PasswordsNeverShow) {
  files_.Get("/ok.txt", Status(200, "x"));
  files_.Get("/no.txt", Status(404));
  files_.Start();
  ServeUploads(200, "debug");
  const std::string authority = "alice:url-pw-1234@127.0.0.1:" + std::to_string(files_.port());
  for (const char* path : {"/ok.txt", "/no.txt"}) {
    RunResult run = Project({"upload", "p1", "-f", "http://" + authority + path});
    std::string all = run.out + run.err;
    EXPECT_THAT(all, HasSubstr("Download URL: ")) << path;
    EXPECT_THAT(all, HasSubstr("alice:[MASKED]@127.0.0.1")) << path;
    EXPECT_THAT(all, Not(HasSubstr("url-pw-1234"))) << path;
    EXPECT_THAT(all, Not(HasSubstr(kToken))) << path;
  }
  ASSERT_FALSE(files_.requests().empty());
  // Credentials in the URL are used for the download.
  EXPECT_EQ(files_.requests()[0].Header("Authorization"), "Basic YWxpY2U6dXJsLXB3LTEyMzQ=");

  RunResult unreachable =
      Project({"upload", "p1", "-f", RefusedURL("alice:url-pw-1234@", "/x.txt")});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_THAT(unreachable.err, HasSubstr("alice:[MASKED]@127.0.0.1"));
  EXPECT_THAT(unreachable.err, Not(HasSubstr("url-pw-1234")));

  RunResult flag =
      Project({"upload", "p1", "-f", files_.url() + "/no.txt", "-u", "bob:flag-pw-99"});
  EXPECT_EQ(flag.status, 1);
  EXPECT_THAT(flag.out + flag.err, Not(HasSubstr("flag-pw-99")));
  EXPECT_TRUE(env_.TmpLeft().empty());
}

}  // namespace
