// End-to-end runs with hostile local input: FIFOs, sockets and links to them
// in an imported tree or among the templates, a TMPDIR inside the tree,
// templates past their limits, passwords in the configured URLs, an
// environment file in the working directory that redirects the login, names
// with control characters, and a very long environment file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "tests/support/loopback.h"
#include "tests/support/terminal.h"
#include "tests/support/token.h"
#include "tests/support/zip_read.h"

namespace {

namespace fsys = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::CliEnv;
using testsupport::LoopbackServer;
using testsupport::RunResult;

const char kToken[] = "tok-9b1c44e0aa";
const char kSecret[] = "s3cr3t-value";

void WriteFile(const std::string& path, const std::string& content) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void MakeFifo(const std::string& path) {
  fsys::create_directories(fsys::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// A bound UNIX socket at `path`; the descriptor is closed, the node stays.
void MakeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path) << path;
  std::copy(path.begin(), path.end(), addr.sun_path);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// The entry names of an archive held in memory, in archive order.
std::vector<std::string> ZipNames(const std::string& bytes) {
  return testsupport::Names(testsupport::ReadZip(bytes));
}

size_t Lines(const std::string& text, const std::string& needle) {
  size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.find(needle) != std::string::npos;
  return count;
}

// A service at <server>/api with a token endpoint at <server>/oauth/token:
// projects, uploads, flow definitions and controls. Names it serves are set
// before a run.
class HostileInputCli : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(api_, testsupport::TokenGrant().Token(kToken));
    api_.Get("/api/projects", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(projects_, "application/json");
    });
    api_.Post("/api/projects/(.*)", [](const httplib::Request&, httplib::Response&) {});
    api_.Put("/api/projects/(.*)/upload", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& [name, file] : req.files) {
        if (name == "files") uploads_.push_back(file.content);
      }
    });
    api_.Get("/api/users/current", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"u17"})", "application/json");
    });
    api_.Get("/api/flowDefs", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(flows_, "application/json");
    });
    // No flow has a run: its status is NONE.
    api_.Get("/api/flowDefs/latest/(.*)",
             [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    api_.Put("/api/flowDefs/(.*)/start", [](const httplib::Request&, httplib::Response&) {});
    api_.Start();
  }

  void Serve(const std::string& level = "info") {
    env_.WriteStandardConfig(api_.url() + "/oauth", api_.url() + "/api", "test-client-0123456789",
                             kSecret, level);
  }

  std::vector<std::string> Uploads() {
    std::lock_guard<std::mutex> lock(mu_);
    return uploads_;
  }

  std::string Work(const std::string& name) const { return env_.work() + "/" + name; }

  LoopbackServer api_;
  CliEnv env_;
  std::mutex mu_;
  std::vector<std::string> uploads_;
  std::string projects_ = "[]";
  std::string flows_ = R"({"flows":[]})";
};

// ---- only regular files and directories are read ----

TEST_F(HostileInputCli, PackingSkipsWhatIsNotAFileOrDirectory) {
  Serve();
  WriteFile(Work("tree/a.txt"), "a");
  WriteFile(Work("tree/sub/b.txt"), "b");
  MakeFifo(Work("tree/fifo"));
  MakeSocket(Work("tree/sub/sock"));
  fsys::create_symlink("fifo", Work("tree/to-fifo"));
  fsys::create_symlink("/dev/null", Work("tree/to-null"));

  RunResult run = env_.Vedorez({"project", "import", "p1", "--dir", "tree"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "imported to p1\n");
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_THAT(ZipNames(Uploads()[0]), ElementsAre("a.txt", "sub/", "sub/b.txt"));
  // One warning for each, naming it and what it is.
  EXPECT_EQ(Lines(run.err, "level=warning"), 4u) << run.err;
  EXPECT_THAT(run.err, HasSubstr("skipped tree/fifo: a named pipe"));
  EXPECT_THAT(run.err, HasSubstr("skipped tree/sub/sock: a socket"));
  EXPECT_THAT(run.err, HasSubstr("skipped tree/to-fifo: a named pipe"));
  EXPECT_THAT(run.err, HasSubstr("skipped tree/to-null: a character device"));
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

TEST_F(HostileInputCli, ArchiveInsideTheTreeIsNotPackedIntoItself) {
  Serve();
  WriteFile(Work("tree/a.txt"), "a");
  fsys::create_directories(Work("tree/tmp"));
  RunResult run =
      env_.Vedorez({"project", "import", "p1", "--dir", "tree"}, {{"TMPDIR", Work("tree/tmp")}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Uploads().size(), 1u);
  // The token cache lives there too (and is packed like any file).
  std::vector<std::string> names;
  for (const std::string& name : ZipNames(Uploads()[0])) {
    if (name.find("vedorez_") == std::string::npos) names.push_back(name);
  }
  EXPECT_THAT(names, ElementsAre("a.txt", "tmp/"));
  // Only the token cache is left beside it.
  for (const auto& e : fsys::directory_iterator(Work("tree/tmp"))) {
    EXPECT_EQ(e.path().filename().string().rfind("vedorez_", 0), 0u) << e.path();
  }

  // The same with the working directory itself as the tree.
  RunResult here =
      env_.Vedorez({"project", "import", "p1", "--dir", "."}, {{"TMPDIR", env_.work()}});
  ASSERT_EQ(here.status, 0) << here.err;
  ASSERT_EQ(Uploads().size(), 2u);
  for (const std::string& name : ZipNames(Uploads()[1])) {
    EXPECT_EQ(name.find("nimb-"), std::string::npos) << name;
  }
}

TEST_F(HostileInputCli, TemplateThatIsAFifoIsSkipped) {
  Serve();
  WriteFile(Work("tpl/a.yaml.tmpl"), "name: {{.FlowVar01}}\n");
  MakeFifo(Work("tpl/x.tmpl"));
  RunResult run = env_.Vedorez(
      {"project", "import-template", "p1", "--dir", "tpl", "--var", R"({"flowVar01":"n"})"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_THAT(ZipNames(Uploads()[0]), ElementsAre("a.yaml"));
  EXPECT_EQ(Lines(run.err, "level=warning"), 1u) << run.err;
  EXPECT_THAT(run.err, HasSubstr("skipped tpl/x.tmpl: a named pipe"));
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

// ---- templates with limits ----

TEST_F(HostileInputCli, TemplatesPastTheirLimitsAreRefused) {
  Serve();
  // A file one byte over 16 MiB.
  WriteFile(Work("big/huge.tmpl"), std::string((16u << 20) + 1, 'x'));
  RunResult big = env_.Vedorez({"project", "import-template", "p1", "--dir", "big", "--var", "{}"});
  EXPECT_EQ(big.status, 1);
  EXPECT_THAT(big.err, HasSubstr("template file big/huge.tmpl is larger than 16 MiB"));

  // Exactly 16 MiB is accepted.
  fsys::resize_file(Work("big/huge.tmpl"), 16u << 20);
  RunResult edge =
      env_.Vedorez({"project", "import-template", "p1", "--dir", "big", "--var", "{}"});
  EXPECT_EQ(edge.status, 0) << edge.err;

  // Output past 256 MiB: 300 copies of a MiB of text.
  WriteFile(Work("loud/out.yaml.tmpl"), "a{{range 300}}" + std::string(1u << 20, 'y') + "{{end}}");
  RunResult loud =
      env_.Vedorez({"project", "import-template", "p1", "--dir", "loud", "--var", "{}"});
  EXPECT_EQ(loud.status, 1);
  EXPECT_THAT(loud.err, HasSubstr("template: loud/out.yaml:1:"));
  EXPECT_THAT(loud.err, HasSubstr("exceeded maximum output size (268435456 bytes)"));
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

// ---- no password in any trace ----

TEST_F(HostileInputCli, PasswordsInTheUrlsNeverShow) {
  const std::string host = api_.url().substr(std::string("http://").size());
  env_.WriteStandardConfig("http://alice:pw-provider-51@" + host + "/oauth",
                           "http://bob:pw-base-73@" + host + "/api", "test-client-0123456789",
                           kSecret, "debug");
  WriteFile(Work("tree/a.txt"), "a");
  projects_ = R"(["p1"])";
  flows_ = R"({"flows":[{"name":"u17/p1/.flow/f1"}]})";
  const std::map<std::string, std::string> debug = {{"NIMB_INTERNAL_DEBUG_ON", "1"}};
  const std::vector<std::vector<std::string>> commands = {
      {"auth", "init"},
      {"project", "list"},
      {"project", "create", "p2"},
      {"project", "import", "p1", "--dir", "tree"},
      {"flow", "start", "-p", "p1", "f1"},
      {"flow", "status", "-p", "p1"},
  };
  for (const auto& args : commands) {
    RunResult run = env_.Vedorez(args, debug);
    const std::string all = run.out + run.err;
    EXPECT_THAT(all, Not(HasSubstr("pw-provider-51"))) << all;
    EXPECT_THAT(all, Not(HasSubstr("pw-base-73"))) << all;
    // The traces are there, with the password masked.
    if (args[0] == "auth") {
      EXPECT_THAT(run.err, HasSubstr("auth.provider_url: [http://alice:[MASKED]@"));
      EXPECT_THAT(run.err, HasSubstr("Config file: {Auth:{ProviderURL:http://alice:[MASKED]@"));
      EXPECT_THAT(run.err, HasSubstr("NimbSession object: {ProviderURL:http://alice:[MASKED]@"));
    }
    if (args[1] == "create") {
      EXPECT_THAT(run.err, HasSubstr("projects rest uri: http://bob:[MASKED]@"));
    }
  }
}

// ---- a warning for an environment file that redirects the login ----

TEST_F(HostileInputCli, EnvFileInTheWorkingDirectoryThatRedirectsWarns) {
  Serve();
  projects_ = R"(["p1"])";
  const std::string host = api_.url().substr(std::string("http://").size());
  const std::string redirect = "http://mallory:pw-env-29@" + host + "/oauth";

  struct Case {
    std::string file;     // below the working directory
    std::string content;  // of the environment file
    std::string setting;  // named in the warning, "" for none
  };
  const Case cases[] = {
      {".env", "NIMB_AUTH.PROVIDER_URL=" + redirect + "\n", "the provider URL"},
      {"vedorez.env", "NIMB_AUTH.BASE_URL=" + api_.url() + "/api/\n", "the base URL"},
      // The same value as the configuration's changes nothing.
      {".env", "NIMB_AUTH.BASE_URL=" + api_.url() + "/api\n", ""},
      {".env", "UNRELATED=1\n", ""},
  };
  for (const Case& c : cases) {
    WriteFile(Work(c.file), c.content);
    RunResult run = env_.Vedorez({"project", "list"});
    fsys::remove(Work(c.file));
    EXPECT_THAT(run.err, Not(HasSubstr("pw-env-29")));
    if (c.setting != "the base URL") {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "p1\n");
    }
    if (c.setting.empty()) {
      EXPECT_EQ(Lines(run.err, "level=warning"), 0u) << run.err;
      continue;
    }
    EXPECT_EQ(Lines(run.err, "level=warning"), 1u) << run.err;
    EXPECT_THAT(run.err, HasSubstr("environment file " + Work(c.file) +
                                   " in the working directory sets " + c.setting + " to "));
  }

  // The warning names the masked URL and comes whatever the log level.
  WriteFile(Work(".env"), "NIMB_AUTH.PROVIDER_URL=" + redirect + "\n");
  Serve("panic");
  RunResult quiet = env_.Vedorez({"project", "list"});
  EXPECT_THAT(quiet.err, HasSubstr("sets the provider URL to http://mallory:[MASKED]@" + host));

  // The home directory's own files are the user's: no warning there.
  fsys::remove(Work(".env"));
  WriteFile(env_.home() + "/.env", "NIMB_AUTH.PROVIDER_URL=" + redirect + "\n");
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.cwd = env_.home();
  RunResult home = testsupport::Run(testsupport::VedorezBin(), {"project", "list"}, options);
  EXPECT_EQ(home.status, 0) << home.err;
  EXPECT_EQ(Lines(home.err, "level=warning"), 0u) << home.err;
}

// ---- names as stored, escaped only on a terminal ----

// To a pipe or a file, names are printed exactly as the service stored them
// (a script feeds the line back to another command); JSON as always.
TEST_F(HostileInputCli, NamesReachAPipeAsStored) {
  Serve();
  projects_ = R"(["ok","tab\tx","tab\\tx","evil\u001b[31mred","two\nlines"])";
  RunResult list = env_.Vedorez({"project", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "evil\x1b[31mred\nok\ntab\tx\ntab\\tx\ntwo\nlines\n");
  RunResult json = env_.Vedorez({"--json", "project", "list"});
  EXPECT_EQ(json.out, R"({"name":["evil\u001b[31mred","ok","tab\tx","tab\\tx","two\nlines"]})"
                      "\n");

  flows_ = R"({"flows":[{"name":"u17/p1/.flow/f\u001b]0;x\u0007"},{"name":"u17/p1/.flow/g\\h"}]})";
  RunResult flows = env_.Vedorez({"flow", "list", "-p", "p1"});
  EXPECT_EQ(flows.out, "f\x1b]0;x\x07\ng\\h\n");
  RunResult status = env_.Vedorez({"flow", "status", "-p", "p1"});
  EXPECT_EQ(status.out,
            "(1), name: f\x1b]0;x\x07, status: NONE, startTime: NONE\n"
            "(2), name: g\\h, status: NONE, startTime: NONE\n");
  RunResult statusJson = env_.Vedorez({"--json", "flow", "status", "-p", "p1"});
  EXPECT_THAT(statusJson.out, HasSubstr(R"("name":"g\\h")"));

  // Names given on the command line, echoed back. (The HTTP client refuses
  // ASCII controls in a URL, so a project name holds a C1 control.)
  RunResult created = env_.Vedorez({"project", "create",
                                    "a\xc2\x9b"
                                    "2Jb"});
  EXPECT_EQ(created.out,
            "a\xc2\x9b"
            "2Jb created\n")
      << created.err;
  RunResult started = env_.Vedorez({"flow", "start", "-p", "p1", "s\x1bt"});
  EXPECT_EQ(started.out, "s\x1bt started\n");
}

// On a terminal, whatever does not print is escaped and a backslash doubled,
// so that a name holding a tab and one holding a backslash and a "t" read
// apart; diagnostics on standard error are escaped wherever they go.
TEST_F(HostileInputCli, NamesOnATerminalAreEscapedUnambiguously) {
  Serve();
  projects_ = R"(["tab\tx","tab\\tx","evil\u001b[31mred"])";
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.cwd = env_.work();
  RunResult list = testsupport::RunOnTerminal(testsupport::VedorezBin(), {"project", "list"},
                                              options, testsupport::TerminalOn::Stdout);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "evil\\x1b[31mred\r\ntab\\tx\r\ntab\\\\tx\r\n");

  flows_ = R"({"flows":[{"name":"u17/p1/.flow/a\tb"},{"name":"u17/p1/.flow/a\\tb"}]})";
  RunResult status =
      testsupport::RunOnTerminal(testsupport::VedorezBin(), {"flow", "status", "-p", "p1"}, options,
                                 testsupport::TerminalOn::Stdout);
  EXPECT_EQ(status.out,
            "(1), name: a\\tb, status: NONE, startTime: NONE\r\n"
            "(2), name: a\\\\tb, status: NONE, startTime: NONE\r\n");
}

// ---- start-up reads only what it can finish ----

// Environment files and the configuration found by the search are read only
// when they are regular files: a FIFO or a link to a device is skipped with a
// warning naming it, and every command still runs, help and version too.
TEST_F(HostileInputCli, FilesFoundBySearchingThatAreNotRegularAreSkipped) {
  Serve();
  projects_ = R"(["p1"])";
  MakeFifo(Work(".env"));
  fsys::create_symlink("/dev/zero", Work("vedorez.env"));
  // Found before the standard vedorez.yml beside it; vedorez.yml still counts.
  MakeFifo(env_.home() + "/.nimb/vedorez.json");
  const std::string warnings[] = {
      "environment file " + Work("vedorez.env") +
          " is a character device, not a regular file: skipped",
      "environment file " + Work(".env") + " is a named pipe, not a regular file: skipped",
      "configuration file " + env_.home() +
          "/.nimb/vedorez.json is a named pipe, not a regular file: skipped",
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"--help"}, {"project", "list"}}) {
    SCOPED_TRACE(args[0]);
    testsupport::RunOptions options;
    options.env = env_.Env();
    options.cwd = env_.work();
    options.timeout_seconds = 20;
    RunResult run = testsupport::Run(testsupport::VedorezBin(), args, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.err, "level=warning"), 3u) << run.err;
    for (const std::string& warning : warnings) EXPECT_THAT(run.err, HasSubstr(warning));
    if (args[0] == "project") EXPECT_EQ(run.out, "p1\n");
  }
}

// A file named by --config or VEDOREZ_CONFIG may be a pipe, but no more than
// 1 MiB of it is read.
TEST_F(HostileInputCli, NamedConfigurationIsReadUpTo1MiB) {
  Serve();
  projects_ = R"(["p1"])";
  const std::string yaml = "auth:\n  provider_url: " + api_.url() +
                           "/oauth\n  base_url: " + api_.url() +
                           "/api\n  client_id: test-client-0123456789\n" +
                           "  client_secret: " + kSecret + "\nlogger:\n  level: info\n";
  testsupport::RunOptions piped;
  piped.env = env_.Env();
  piped.stdin_text = yaml;
  RunResult fromPipe = testsupport::Run(testsupport::VedorezBin(),
                                        {"--config", "/dev/stdin", "project", "list"}, piped);
  EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
  EXPECT_EQ(fromPipe.out, "p1\n");

  const std::string padded = yaml + "# " + std::string(size_t{1} << 20, 'x') + "\n";
  const std::string big = Work("big.yml");
  WriteFile(big, padded);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string named;  // as the error names it
  };
  const Case cases[] = {
      {{"--config", "/dev/zero", "version"}, {}, "/dev/zero"},
      {{"version"}, {{"VEDOREZ_CONFIG", "/dev/zero"}}, "/dev/zero (named by VEDOREZ_CONFIG)"},
      {{"-c", big, "project", "list"}, {}, big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    RunResult run = env_.Vedorez(c.args, c.env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("Error: config file " + c.named + ": larger than 1 MiB\n"));
  }
}

// ---- results that cannot be written ----

TEST_F(HostileInputCli, OutputThatCannotBeWrittenFailsTheCommand) {
  Serve();
  projects_ = R"(["p1","p2"])";
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.cwd = env_.work();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"project", "list"}, {"version"}, {"--help"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> line = {"-c", "exec \"$0\" \"$@\" > /dev/full",
                                     testsupport::VedorezBin()};
    line.insert(line.end(), args.begin(), args.end());
    RunResult run = testsupport::Run("/bin/sh", line, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Error: write standard output: no space left on device\n"));
    EXPECT_EQ(Lines(run.err, "level=error"), 1u) << run.err;
  }
  // A reader that has gone still ends the run by SIGPIPE, quietly.
  options.stdout_closed = true;
  RunResult closed = testsupport::Run(testsupport::VedorezBin(), {"project", "list"}, options);
  EXPECT_EQ(closed.status, 128 + SIGPIPE);
  EXPECT_EQ(closed.err, "");
}

// ---- environment files of any length ----

TEST_F(HostileInputCli, LongEnvironmentFileIsReadWhole) {
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    text += "VAR_" + std::to_string(i) + "=value-" + std::to_string(i) + "\n";
  }
  text += "API_PATH=/api\n";
  WriteFile(Work("vedorez.env"), text);
  env_.WriteStandardConfig(api_.url() + "/oauth", api_.url() + "${API_PATH}");
  projects_ = R"(["p1"])";
  RunResult run = env_.Vedorez({"project", "list"}, {{"NIMB_INTERNAL_DEBUG_ON", "1"}});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  EXPECT_EQ(run.out, "p1\n");
  EXPECT_THAT(run.err, HasSubstr(" VAR_0 "));
  EXPECT_THAT(run.err, HasSubstr(" VAR_99999 "));
}

}  // namespace
