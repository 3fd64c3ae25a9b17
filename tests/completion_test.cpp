// End-to-end tests of shell completion: the scripts the program prints,
// loaded into real shells that then complete command lines of the built
// binary; and project and flow names from a loopback service, offered only
// with a valid token already in the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Makes the result independent of the order a shell prints in, so expected lists must be in byte
// order: "--project" comes before "-c". Empty lines are dropped because bash's printf prints one
// even for an empty COMPREPLY, and "nothing offered" would otherwise read as one empty candidate.
// Duplicates are kept and fail the comparison.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The shell's full path, or "" when it is not installed.
std::string ShellPath(const std::string& shell) {
  // Looks in three fixed directories, whatever PATH the tests run with. The name is pasted into a
  // shell command, so it has to be a plain word.
  testsupport::RunOptions options;
  options.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  const auto found = testsupport::Run("/bin/sh", {"-c", "command -v " + shell}, options);
  return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : "";
}

// Loads the bash script as `source <(vedorez completion bash)` does, sets the
// words as bash hands them to a completion function (a "=" of
// "--flag=value" is a word of its own) and prints what it offers.
constexpr char kBashDriver[] = R"(
source <("$VEDOREZ" completion bash) || exit 3
complete -p vedorez >/dev/null || exit 4
COMP_WORDS=("$VEDOREZ" "$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
__vedorez_complete || exit 5
printf '%s\n' "${COMPREPLY[@]}"
)";

// zsh completes only inside its line editor; the builtins the function calls
// are stood in for by functions that print what they were given.
constexpr char kZshDriver[] = R"(
compdef() { :; }
compset() { return 0; }
compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@"; }
_files() { print -r -- "<files $*>"; }
source <("$VEDOREZ" completion zsh) || exit 3
words=("$VEDOREZ" "$@")
CURRENT=${#words}
_vedorez
)";

class CompletionShellTest : public ::testing::Test {
 protected:
  // The drivers find the binary through $VEDOREZ and take the typed line from "$@", whose last
  // word is the one being completed. Their exit codes tell the failed step: 3 for loading the
  // script, 4 for its registration with bash, 5 for the completion function.
  std::vector<std::string> InShell(const std::string& shell, const std::string& driver,
                                   const std::vector<std::string>& words) {
    testsupport::RunOptions options;
    options.env = env_.Env();
    options.env["VEDOREZ"] = testsupport::VedorezBin();
    options.cwd = env_.work();
    // After -c and its script the next argument becomes $0, so the shell's name fills that place
    // and `words` start at $1.
    std::vector<std::string> args = {"-c", driver, shell};
    // These switches keep the user's start-up files out, which could define completions of their
    // own. They go to the front because bash accepts its long options only before the
    // single-letter ones.
    if (shell == "zsh") args.insert(args.begin(), "-f");
    if (shell == "bash") args.insert(args.begin(), {"--norc", "--noprofile"});
    args.insert(args.end(), words.begin(), words.end());
    const testsupport::RunResult run = testsupport::Run(ShellPath(shell), args, options);
    EXPECT_EQ(run.status, 0) << run.err;
    return SortedLines(run.out);
  }

  testsupport::CliEnv env_;
};

struct ShellCase {
  std::vector<std::string> words;  // after the program name; the last is completed
  std::vector<std::string> offered;
};

TEST_F(CompletionShellTest, BashCompletesCommandsFlagsAndFiles) {
  testsupport::RunOptions mk;
  mk.env = env_.Env();
  mk.cwd = env_.work();
  // A directory and an archive share the start "da", so that a flag taking files and a flag taking
  // directories give different answers below.
  ASSERT_EQ(testsupport::Run("/bin/sh", {"-c", "mkdir data && touch dat.zip conf.yml"}, mk).status,
            0);

  // A "=" standing alone is the one bash splits off. An empty last word asks for all that fits at
  // that place. A flag before the command does not hide the commands after it, a bare "--" leaves
  // the short forms out, and "com" offers nothing, just as the root's help does not list
  // completion.
  const ShellCase cases[] = {
      {{""}, {"auth", "config", "flow", "help", "project", "version"}},
      {{"pro"}, {"project"}},
      {{"project", "imp"}, {"import", "import-template"}},
      {{"--json", "flow", "st"}, {"start", "status", "stop"}},
      {{"help", "flow", "g"}, {"getrun"}},
      {{"flow", "w"}, {"wait"}},
      {{"version", "--"}, {"--config", "--context", "--help", "--json"}},
      {{"flow", "list", "-"},
       {"--config", "--context", "--help", "--json", "--project", "-c", "-h", "-p"}},
      {{"com"}, {}},
      {{"--config", "co"}, {"conf.yml"}},
      {{"--config", "=", "co"}, {"conf.yml"}},
      {{"project", "import", "p", "--file", "da"}, {"dat.zip", "data"}},
      {{"project", "import", "p", "-d", "da"}, {"data"}},
      {{"project", "import-template", "p", "--dir", "=", ""}, {"data"}},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_THAT(InShell("bash", kBashDriver, c.words), ElementsAreArray(c.offered));
  }
}

TEST_F(CompletionShellTest, ZshAddsCandidatesAndHandsFilesToItsOwnCompletion) {
  if (ShellPath("zsh").empty()) GTEST_SKIP() << "zsh is not installed";
  // In the driver _files prints its arguments: "<files >" is a call without any, "<files -/>" a
  // call with the zsh switch for directories alone. The rows thus check which completion zsh is
  // asked for, not file names.
  const ShellCase cases[] = {
      {{""}, {"auth", "config", "flow", "help", "project", "version"}},
      {{"project", "imp"}, {"import", "import-template"}},
      {{"flow", "--pro"}, {"--project"}},
      {{"'flow'", "s"}, {"start", "status", "stop"}},  // quoting as typed is removed
      {{"--config", ""}, {"<files >"}},
      {{"project", "import", "-d", "x"}, {"<files -/>"}},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_THAT(InShell("zsh", kZshDriver, c.words), ElementsAreArray(c.offered));
  }
}

TEST_F(CompletionShellTest, FishCompletesThroughItsCompleteBuiltin) {
  const std::string fish = ShellPath("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  testsupport::RunOptions options;
  options.env = env_.Env();
  const std::string bin = testsupport::VedorezBin();
  options.env["PATH"] = bin.substr(0, bin.rfind('/')) + ":" + options.env["PATH"];
  options.cwd = env_.work();
  const ShellCase cases[] = {
      {{"pro"}, {"project"}},
      {{"flow", "st"}, {"start", "status", "stop"}},
      {{"project", "git", "--n"}, {"--name"}},
      {{"auth", ""}, {"init", "logout", "renew", "status"}},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Joining with blanks turns {"auth", ""} into "vedorez auth ", whose trailing blank asks for a
    // new word. The line is put in single quotes below, so no word may hold one.
    std::string line = "vedorez";
    for (const std::string& word : c.words) line += " " + word;
    // fish prints a candidate, a tab and a description; string replace cuts from the tab on. It
    // returns failure when it replaces nothing, so the closing exit 0 keeps that from counting,
    // and exit 3 still reports a script that did not load.
    const std::string program = "vedorez completion fish | source; or exit 3\ncomplete -C '" +
                                line + "' | string replace -r '\\t.*' ''\nexit 0";
    const auto run = testsupport::Run(fish, {"--no-config", "-c", program}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(SortedLines(run.out), ElementsAreArray(c.offered));
  }
}

// The contexts of the configuration file, in each shell.
TEST_F(CompletionShellTest, ContextValuesAreTheFilesContexts) {
  env_.WriteConfig(
      "contexts:\n  staging: {auth: {client_id: a}}\n  prod: {auth: {client_id: b}}\n"
      "logger: {level: info}\n");
  EXPECT_THAT(InShell("bash", kBashDriver, {"--context", ""}), ElementsAre("prod", "staging"));
  EXPECT_THAT(InShell("bash", kBashDriver, {"flow", "--context", "=", "st"}),
              ElementsAre("staging"));
  if (!ShellPath("zsh").empty()) {
    EXPECT_THAT(InShell("zsh", kZshDriver, {"--context", "p"}), ElementsAre("prod"));
  }
  const std::string fish = ShellPath("fish");
  if (fish.empty()) return;
  testsupport::RunOptions options;
  options.env = env_.Env();
  const std::string bin = testsupport::VedorezBin();
  options.env["PATH"] = bin.substr(0, bin.rfind('/')) + ":" + options.env["PATH"];
  options.cwd = env_.work();
  const auto run = testsupport::Run(
      fish,
      {"--no-config", "-c",
       "vedorez completion fish | source; or exit 3\n"
       "complete -C 'vedorez auth --context ' | string replace -r '\\t.*' ''\nexit 0"},
      options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(SortedLines(run.out), ElementsAre("prod", "staging"));
}

// A service on loopback with a token endpoint, projects and flow
// definitions; the projects answer can be held back.
class CompletionNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lifetime is passed as a function that reads the atomic, so a test can still change it
    // after SetUp, as AnExpiredTokenIsNotRenewed does before it logs in.
    testsupport::AddTokenEndpoint(
        server_,
        testsupport::TokenGrant().ExpiresIn([this] { return expires_in_.load(); }).Type("Bearer"));
    server_.Get("/projects", [this](const httplib::Request&, httplib::Response& res) {
      // Held until released, in steps, never past 30 s.
      for (int i = 0; i < 600 && hold_.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      res.set_content(projects_, "application/json");
    });
    // p1 holds two flows, p2 and default one each. The candidates are only the last part of a name
    // and only for the project in force, so "other" of p2 must not turn up for p1.
    server_.Get("/flowDefs", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"flows":[{"name":"u1/p1/.flow/nightly"},{"name":"u1/p1/.flow/hourly"},)"
                      R"({"name":"u1/p2/.flow/other"},{"name":"u1/default/.flow/main"}]})",
                      "application/json");
    });
    server_.Start();
    env_.WriteStandardConfig(server_.url(), server_.url());
  }

  // Lets a held request finish at its next 50 ms step, also when a test has stopped halfway,
  // before the server is destroyed.
  void TearDown() override { hold_ = false; }

  std::string Complete(const std::vector<std::string>& words) {
    // Asks the program directly, without a shell. The "--" keeps typed words such as "-p" from
    // being read as flags of the completion command itself. The answer is a line ":words" and then
    // one candidate a line, so ":words\n" alone means that nothing is offered.
    std::vector<std::string> args = {"completion", "__complete", "--"};
    args.insert(args.end(), words.begin(), words.end());
    const testsupport::RunResult run = env_.Vedorez(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  void LogIn() {
    const testsupport::RunResult run = env_.Vedorez({"auth", "init"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Forgets the requests of the login, so that Requests() shows only what completion has sent.
    server_.ClearRequests();
  }

  std::vector<std::string> Requests() const {
    std::vector<std::string> seen;
    for (const auto& request : server_.requests()) {
      seen.push_back(request.method + " " + request.target + " " + request.Header("Authorization"));
    }
    return seen;
  }

  // Read by the server's handler: made before the server, gone after it.
  std::string projects_ = R"(["beta","alpha","bad\nname","a\u0007b","alpha"])";
  testsupport::LoopbackServer server_;
  testsupport::CliEnv env_;
  std::atomic<int> expires_in_{3600};
  std::atomic<bool> hold_{false};
};

TEST_F(CompletionNamesTest, WithoutACachedTokenNothingIsAskedOfAnyone) {
  EXPECT_EQ(Complete({"project", "delete", ""}), ":words\n");
  EXPECT_EQ(Complete({"flow", "status", ""}), ":words\n");
  EXPECT_THAT(Requests(), IsEmpty());
  EXPECT_THAT(env_.TmpEntries(), IsEmpty());  // no token cache made either
}

TEST_F(CompletionNamesTest, OffersProjectAndFlowNamesWithTheCachedToken) {
  LogIn();
  EXPECT_EQ(Complete({"project", "delete", ""}), ":words\nalpha\nbeta\n");
  EXPECT_EQ(Complete({"project", "export", "alpha", "b"}), ":words\nbeta\n");
  EXPECT_EQ(Complete({"flow", "-p", "a"}), ":words\nalpha\n");
  // The candidate repeats "--project=" because it stands for the whole word typed. Through bash,
  // where "=" is a word of its own, the answer is the bare name, as the end of this test shows.
  EXPECT_EQ(Complete({"flow", "status", "--project=b"}), ":words\n--project=beta\n");
  EXPECT_EQ(Complete({"flow", "--project", "p1", "start", ""}), ":words\nhourly\nnightly\n");
  EXPECT_EQ(Complete({"flow", "getrun", "m"}), ":words\nmain\n");  // project "default"
  // Six completions make six requests, all with the token from the login: names are not kept
  // between runs, and no new token is asked for.
  EXPECT_THAT(Requests(), ElementsAre("GET /projects Bearer tok-1", "GET /projects Bearer tok-1",
                                      "GET /projects Bearer tok-1", "GET /projects Bearer tok-1",
                                      "GET /flowDefs Bearer tok-1", "GET /flowDefs Bearer tok-1"));

  // And through the bash script, "=" split off as bash does.
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.env["VEDOREZ"] = testsupport::VedorezBin();
  const auto bash = testsupport::Run(
      ShellPath("bash"),
      {"--norc", "--noprofile", "-c", kBashDriver, "bash", "flow", "--project", "=", "al"},
      options);
  EXPECT_EQ(bash.out, "alpha\n") << bash.err;
}

// bash puts a candidate on the line as it is: each one comes quoted, so that
// a name holding blanks or $(...) stays one word and runs nothing.
TEST_F(CompletionNamesTest, BashGetsEveryNameQuotedForTheLine) {
  // The x in the delimiters is needed: the text has )" after "pwned", which would end a plain raw
  // string there.
  projects_ = R"x(["two words","$(touch pwned)","it's","plain"])x";
  LogIn();
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.env["VEDOREZ"] = testsupport::VedorezBin();
  options.cwd = env_.work();
  const auto bash = testsupport::Run(
      ShellPath("bash"),
      {"--norc", "--noprofile", "-c", kBashDriver, "bash", "project", "delete", ""}, options);
  EXPECT_EQ(bash.status, 0) << bash.err;
  EXPECT_THAT(SortedLines(bash.out),
              ElementsAre("\\$\\(touch\\ pwned\\)", "it\\'s", "plain", "two\\ words"));
  EXPECT_THAT(env_.TmpEntries(), Not(::testing::Contains("pwned")));
  // The driver runs in this directory, so a command executed from the name would leave its file
  // here.
  EXPECT_FALSE(std::ifstream(env_.work() + "/pwned").good());
}

TEST_F(CompletionNamesTest, AnExpiredTokenIsNotRenewed) {
  expires_in_ = 0;
  LogIn();
  EXPECT_EQ(Complete({"project", "delete", ""}), ":words\n");
  EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(CompletionNamesTest, ASlowServiceIsGivenUpOnAfterTwoSeconds) {
  LogIn();
  hold_ = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Complete({"project", "delete", ""}), ":words\n");
  const auto took = std::chrono::steady_clock::now() - start;
  hold_ = false;
  // The lower bound shows that the program did wait for the service and did not fail at once. The
  // upper one leaves room for slow machines while staying below the handler's 30 s.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(20));  // the service held on for up to 30 s
}

// Two clusters (prod and staging, staging the current context), each with a
// project of its own, logged in to both: the names offered are those of the
// cluster the line being typed would use.
class CompletionClustersTest : public ::testing::Test {
 protected:
  struct Cluster {
    // Declared before the server, which is started with its path; members are destroyed in
    // reverse, so the server is gone before its directory.
    testsupport::ScratchDir data;
    testsupport::DevserverProcess server{
        {"--data-dir", data.path(), "--client-id", kClient, "--client-secret", kSecret}};
    std::string Auth() const {
      // The indentation is part of the YAML: four blanks put auth below a context name that SetUp
      // writes at two.
      return "    auth:\n      provider_url: " + server.url() +
             "/auth\n      base_url: " + server.url() + "/api\n      client_id: " + kClient +
             "\n      client_secret: " + kSecret + "\n";
    }
  };
  static constexpr char kClient[] = "cc-client-0123456789";
  static constexpr char kSecret[] = "completion-clusters-secret";

  void SetUp() override {
    const std::string clusters =
        "contexts:\n  prod:\n" + prod_.Auth() + "  staging:\n" + staging_.Auth();
    env_.WriteConfig(clusters + "current-context: staging\nlogger:\n  level: info\n");
    other_ = env_.work() + "/other.yml";
    // This file knows prod only and makes it current, so a run that reads it cannot answer with
    // staging. The temporary stream closes at the end of the statement, before the first run.
    std::ofstream(other_) << "contexts:\n  prod:\n" + prod_.Auth() +
                                 "current-context: prod\nlogger:\n  level: info\n";
    // Each project is named after its cluster, so the name offered tells which cluster was asked.
    // A failed ASSERT in SetUp keeps the test body from running.
    for (const char* context : {"prod", "staging"}) {
      ASSERT_EQ(env_.Vedorez({"--context", context, "auth", "init"}).status, 0);
      const auto made =
          env_.Vedorez({"--context", context, "project", "create", std::string("only-") + context});
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }

  Cluster prod_, staging_;
  testsupport::CliEnv env_;
  std::string other_;
};

TEST_F(CompletionClustersTest, CandidatesComeFromTheClusterOnTheLine) {
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> vars;
    std::string offered;
  };
  const std::string prod = ":words\nonly-prod\n";
  const std::string staging = ":words\nonly-staging\n";
  // The rows fix an order: --context wins over VEDOREZ_CONTEXT, which wins over the file's
  // current-context. A file named by -c, --config or VEDOREZ_CONFIG takes the place of the
  // standard one, and its own current-context then counts. --context may also follow the command,
  // and a name completed as the value of -p obeys the same choice as an argument.
  const Case cases[] = {
      {{"project", "delete", ""}, {}, staging},
      {{"--context", "prod", "project", "delete", ""}, {}, prod},
      {{"--context=prod", "project", "delete", ""}, {}, prod},
      {{"project", "delete", "--context", "prod", ""}, {}, prod},
      {{"-c", other_, "project", "delete", ""}, {}, prod},
      {{"--config=" + other_, "project", "delete", ""}, {}, prod},
      {{"project", "delete", ""}, {{"VEDOREZ_CONTEXT", "prod"}}, prod},
      {{"--context", "staging", "project", "delete", ""}, {{"VEDOREZ_CONTEXT", "prod"}}, staging},
      {{"project", "delete", ""}, {{"VEDOREZ_CONFIG", other_}}, prod},
      {{"flow", "-p", ""}, {{"VEDOREZ_CONTEXT", "prod"}}, prod},
      // The contexts of the file the line names.
      {{"--context", ""}, {}, ":words\nprod\nstaging\n"},
      {{"-c", other_, "--context", ""}, {}, ":words\nprod\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"completion", "__complete", "--"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const auto run = env_.Vedorez(args, c.vars);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.offered) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
