// Several clusters from one machine: the built vedorez against two
// nimb-devserver processes, each a cluster with its own token endpoint,
// chosen by context. Also what `config view`, `config contexts` and
// `auth status` say about the configuration and the token cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace {

namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::RunResult;

constexpr char kClientId[] = "ci-client-0123456789";
constexpr char kSecret[] = "contexts-test-secret";
constexpr char kCache[] = "vedorez_0123456789";

// One cluster: a devserver for the one client, with a data directory of its own.
struct Cluster {
  testsupport::ScratchDir data;
  testsupport::DevserverProcess server{
      {"--data-dir", data.path(), "--client-id", kClientId, "--client-secret", kSecret}};
  // Tokens the cluster issued: one file each.
  size_t TokensIssued() const {
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(data.path() + "/tokens", ec)) {
      (void)entry;
      ++count;
    }
    return count;
  }
  std::string Auth(const std::string& indent, const std::string& secret = kSecret) const {
    return indent + "auth:\n" + indent + "  provider_url: " + server.url() + "/auth\n" + indent +
           "  base_url: " + server.url() + "/api\n" + indent + "  client_id: " + kClientId + "\n" +
           indent + "  client_secret: " + secret + "\n";
  }
};

class ContextsTest : public ::testing::Test {
 protected:
  // Two contexts, `one` the current one.
  void WriteTwoClusters(const std::string& current = "one") {
    env_.WriteConfig("contexts:\n  one:\n" + one_.Auth("    ") + "  two:\n" + two_.Auth("    ") +
                     "current-context: " + current + "\nlogger:\n  level: info\n");
  }
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    return env_.Vedorez(args, env);
  }
  bool InTmp(const std::string& name) const {
    return access((env_.tmp() + "/" + name).c_str(), F_OK) == 0;
  }

  Cluster one_, two_;
  testsupport::CliEnv env_;
};

TEST_F(ContextsTest, SwitchingCostsOneTokenPerClusterWhateverChoosesIt) {
  WriteTwoClusters();
  ASSERT_EQ(Run({"project", "create", "only-on-one"}).status, 0);
  ASSERT_EQ(Run({"--context", "two", "project", "create", "only-on-two"}).status, 0);
  struct Choice {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    const char* lists;
  };
  const Choice choices[] = {
      {{}, {}, "only-on-one\n"},                                           // current-context
      {{"--context", "two"}, {}, "only-on-two\n"},                         // the flag
      {{}, {{"VEDOREZ_CONTEXT", "two"}}, "only-on-two\n"},                 // the variable
      {{"--context=one"}, {{"VEDOREZ_CONTEXT", "two"}}, "only-on-one\n"},  // the flag wins
      {{"--context", "TWO"}, {}, "only-on-two\n"},                         // any case
  };
  for (int round = 0; round < 3; ++round) {
    for (const Choice& choice : choices) {
      std::vector<std::string> args = choice.flags;
      args.insert(args.end(), {"project", "list"});
      RunResult list = Run(args, choice.env);
      EXPECT_EQ(list.status, 0) << list.err;
      EXPECT_EQ(list.out, choice.lists) << testing::PrintToString(args);
    }
  }
  EXPECT_EQ(one_.TokensIssued(), 1u);
  EXPECT_EQ(two_.TokensIssued(), 1u);
  EXPECT_TRUE(InTmp(std::string(kCache) + "_one"));
  EXPECT_TRUE(InTmp(std::string(kCache) + "_two"));
  EXPECT_FALSE(InTmp(kCache));

  RunResult contexts = Run({"config", "contexts"}, {{"VEDOREZ_CONTEXT", "two"}});
  EXPECT_EQ(contexts.out, "  one\n* two\n");
  EXPECT_EQ(Run({"completion", "__complete", "--", "--context", ""}).out, ":words\none\ntwo\n");
  EXPECT_EQ(Run({"completion", "__complete", "--", "flow", "--context=t"}).out,
            ":words\n--context=two\n");

  // An unknown context fails before any request, naming the known ones.
  RunResult unknown = Run({"--context", "three", "project", "list"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("Error: config file " + env_.home() +
                                     "/.nimb/vedorez.yml: unknown context \"three\" (from "
                                     "--context); the file's contexts: one, two\n"));

  // Logging out forgets the chosen context's token only; --all every one's.
  RunResult out = Run({"--context", "two", "auth", "logout"});
  EXPECT_EQ(out.out, "logged out: removed the token cache of " + std::string(kClientId) +
                         " (context two)\n");
  EXPECT_FALSE(InTmp(std::string(kCache) + "_two"));
  EXPECT_TRUE(InTmp(std::string(kCache) + "_one"));
  ASSERT_EQ(Run({"project", "list"}).status, 0);
  EXPECT_EQ(one_.TokensIssued(), 1u);
  RunResult all = Run({"auth", "logout", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "logged out: removed the token cache of " + std::string(kClientId) +
                         " (context one)\nnot logged in: no token cache for " + kClientId +
                         " (context two)\n");
  EXPECT_EQ(env_.TmpEntries(), std::vector<std::string>{});
}

// --all goes through every context whatever fails on the way, and tells
// the failures together at the end.
TEST_F(ContextsTest, LogoutAllReportsEveryFailureAtTheEnd) {
  env_.WriteConfig("contexts:\n  a:\n    auth: {client_id: short-id}\n  one:\n" +
                   one_.Auth("    ") + "  zz:\n" + two_.Auth("    ") +
                   "current-context: one\nlogger:\n  level: info\n");
  ASSERT_EQ(Run({"auth", "init"}).status, 0);
  const std::string fifo = env_.tmp() + "/" + kCache + "_zz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunResult all = Run({"auth", "logout", "--all"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out, "logged out: removed the token cache of " + std::string(kClientId) +
                         " (context one)\n");
  EXPECT_THAT(all.err, HasSubstr("Error: logout failed for 2 contexts:\n  context a: "));
  EXPECT_THAT(all.err, HasSubstr("too short to name the token file"));
  EXPECT_THAT(all.err, HasSubstr("\n  context zz: token cache " + fifo +
                                 " is a FIFO, not a regular file; remove it\n"));
  EXPECT_FALSE(InTmp(std::string(kCache) + "_one"));
  EXPECT_TRUE(stdfs::is_fifo(fifo));
}

TEST_F(ContextsTest, AFileWithOnlyAuthWorksAsBefore) {
  env_.WriteConfig(one_.Auth("") + "logger:\n  level: debug\n");
  RunResult init = Run({"auth", "init"}, {{"NIMB_INTERNAL_DEBUG_ON", "1"}});
  ASSERT_EQ(init.status, 0) << init.err;
  // The cache keeps its name, the traces their lines; nothing speaks of contexts.
  EXPECT_EQ(env_.TmpLeft(), std::vector<std::string>{});
  EXPECT_TRUE(InTmp(kCache));
  EXPECT_THAT(init.err, HasSubstr("msg=\"token file path: " + env_.tmp() + "/" + kCache + "\""));
  EXPECT_THAT(init.err, Not(HasSubstr("ontext")));
  EXPECT_THAT(init.err, Not(HasSubstr("unknown key")));

  // The context default is that file, and finds the cache under its old name.
  RunResult status = Run({"--context", "default", "auth", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("cache file: " + env_.tmp() + "/" + kCache + "\n"));
  EXPECT_THAT(status.out, HasSubstr("config:     " + env_.home() +
                                    "/.nimb/vedorez.yml\n"
                                    "context:    default\n"));
  EXPECT_EQ(one_.TokensIssued(), 1u);
  EXPECT_EQ(Run({"config", "contexts"}).out, "* default\n");
  EXPECT_EQ(Run({"auth", "logout"}).out,
            "logged out: removed the token cache of " + std::string(kClientId) + "\n");
}

TEST_F(ContextsTest, AuthStatusGivesTheRealReasonAndTellsNoTokenFromNoConfiguration) {
  auto status = [&](const std::string& config_yaml) {
    env_.WriteConfig(config_yaml);
    return Run({"auth", "status"});
  };
  const std::string one = one_.Auth("") + "logger:\n  level: info\n";
  RunResult absent = status(one);
  EXPECT_EQ(absent.status, 2);
  EXPECT_EQ(absent.err, "");
  EXPECT_THAT(absent.out, HasSubstr("token:      none cached (run: vedorez auth init)\n"));
  // The command to run logs in to the cluster chosen, as it was chosen.
  EXPECT_THAT(Run({"--context", "DEFAULT", "auth", "status"}).out,
              HasSubstr("(run: vedorez --context default auth init)\n"));
  EXPECT_THAT(
      Run({"auth", "status"}, {{"VEDOREZ_CONFIG", env_.home() + "/.nimb/vedorez.yml"}}).out,
      HasSubstr("(run: vedorez --config " + env_.home() + "/.nimb/vedorez.yml auth init)\n"));
  ASSERT_EQ(Run({"auth", "init"}).status, 0);
  EXPECT_EQ(Run({"auth", "status"}).status, 0);

  // The same client and secret pointed at the other cluster.
  RunResult moved = status(two_.Auth("") + "logger:\n  level: info\n");
  EXPECT_EQ(moved.status, 2);
  EXPECT_THAT(moved.out, HasSubstr("token:      none usable: the cache is for another provider "
                                   "URL (" +
                                   one_.server.url() + "/auth) and base URL (" + one_.server.url() +
                                   "/api) (run: vedorez auth init)\n"));
  RunResult moved_json = Run({"auth", "status", "--json"});
  EXPECT_EQ(moved_json.status, 2);
  EXPECT_EQ(nlohmann::json::parse(moved_json.out)["reason"], "another-service");
  RunResult resealed = status(one_.Auth("", "another-secret") + "logger:\n  level: info\n");
  EXPECT_EQ(resealed.status, 2);
  EXPECT_THAT(resealed.out, HasSubstr("token:      none usable: the cache is sealed with another "
                                      "client secret (run: vedorez auth init)\n"));
  // A refused token request leaves the cache empty.
  env_.WriteConfig(one_.Auth("", "wrong-secret") + "logger:\n  level: info\n");
  ASSERT_EQ(Run({"auth", "renew"}).status, 1);
  RunResult empty = Run({"auth", "status"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_THAT(empty.out, HasSubstr("token:      none usable: the cache is empty (the last token "
                                   "request failed) (run: vedorez auth init)\n"));

  testsupport::CliEnv bare;
  RunResult none = bare.Vedorez({"auth", "status"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("Error: no configuration file: "));
}

TEST_F(ContextsTest, ConfigViewSaysWhereEachValueCameFromAndNeverTheSecret) {
  env_.WriteConfig(
      "auth:\n  provider_url: ${PROVIDER}\n  base_url: http://from-file/api\n"
      "  client_id: file-client-0123456789\n  client_secret: ${THE_SECRET}\n"
      "  baseurl: misspelt\n"
      "contexts:\n  two:\n" +
      two_.Auth("    ") + "logger:\n  level: info\n");
  // The secret from the home's environment file; the provider from the process.
  const std::string env_file = env_.home() + "/.nimb/vedorez.env";
  std::ofstream(env_file) << "THE_SECRET=" << kSecret << "\n";
  const std::map<std::string, std::string> vars = {
      {"PROVIDER", "http://user:hunter2@idp/auth"},
      {"NIMB_AUTH.CLIENT_ID", "dotted-client-0123456789"},
      {"NIMB_AUTH_CLIENT_ID", "underscored-client-0123456789"},
      {"NIMB_AUTH_BASE_URL", "http://from-variable/api"},
  };
  RunResult view = Run({"config", "view"}, vars);
  ASSERT_EQ(view.status, 0) << view.err;
  const std::string file = env_.home() + "/.nimb/vedorez.yml";
  EXPECT_EQ(view.out,
            "config file: " + file +
                "\n"
                "context:     default (the default)\n"
                "\n"
                "auth.provider_url   http://user:[MASKED]@idp/auth  file, ${PROVIDER} from the "
                "environment\n"
                "auth.base_url       http://from-variable/api       variable NIMB_AUTH_BASE_URL\n"
                "auth.client_id      dotted-client-0123456789       variable "
                "NIMB_AUTH.CLIENT_ID\n"
                "auth.client_secret  [MASKED]                       file, ${THE_SECRET} from "
                "environment file " +
                env_file +
                "\n"
                "logger.level        info                           file\n");
  // One warning line for the misspelt key, naming the nearest known one.
  EXPECT_THAT(view.err,
              HasSubstr("unknown key auth.baseurl in " + file + " (did you mean auth.base_url?)"));
  EXPECT_EQ(std::count(view.err.begin(), view.err.end(), '\n'), 1) << view.err;

  RunResult two =
      Run({"config", "view", "--json"}, {{"VEDOREZ_CONTEXT", "two"}, {"NIMB_AUTH", "x"}});
  ASSERT_EQ(two.status, 0) << two.err;
  const nlohmann::json json = nlohmann::json::parse(two.out);
  EXPECT_EQ(json["configFile"], file);
  EXPECT_EQ(json["context"], "two");
  EXPECT_EQ(json["contextFrom"], "VEDOREZ_CONTEXT");
  ASSERT_EQ(json["settings"].size(), 5u);
  EXPECT_EQ(json["settings"][1]["key"], "auth.base_url");
  EXPECT_EQ(json["settings"][1]["source"], "emptied");
  EXPECT_EQ(json["settings"][1]["variable"], "NIMB_AUTH");
  EXPECT_EQ(json["settings"][1]["fileKey"], "contexts.two.auth.base_url");
  EXPECT_EQ(json["settings"][3]["value"], "");

  testsupport::CliEnv bare;
  RunResult searched = bare.Vedorez({"config", "view"});
  EXPECT_EQ(searched.status, 0) << searched.err;
  EXPECT_THAT(searched.out, HasSubstr("config file: none found; searched " + bare.home() +
                                      "/.nimb, " + bare.work() + ", /etc/nimb\n"));
  EXPECT_THAT(searched.out, HasSubstr("auth.client_secret  -  not set\n"));

  for (const RunResult* run : {&view, &two, &searched}) {
    EXPECT_THAT(run->out + run->err, Not(HasSubstr(kSecret)));
    EXPECT_THAT(run->out + run->err, Not(HasSubstr("hunter2")));
  }
}

}  // namespace
