/*
 * Drives the configuration loader end to end against real files and real environment variables in
 * a scratch directory, then compares the loaded settings, the error texts and the captured
 * standard error. A test writes files below the working directory or the scratch home, sets
 * variables, and calls LoadCaptured, which leaves the settings in `loaded_` and returns what was
 * printed. Environment, working directory and logger belong to the whole process, and a load
 * changes some of them itself: it exports variables from environment files and sets the log level.
 * So the fixture saves and restores them around a test, and loops that change variables clear the
 * environment before each case. The two Require functions are checked on the same `loaded_`, so
 * they must follow the load they judge.
 */
#include "cmd/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/quote.h"
#include "platform/log/log.h"

// POSIX leaves this declaration to the program. SetUp walks the array, which ends with a null
// pointer, to copy the environment before clearing it.
extern char** environ;

namespace cmd::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Points standard error at a temporary file while alive.
class StderrCapture {
 public:
  // The duplicate of descriptor 2 must be taken before the body redirects it, or there would be
  // nothing left to restore. The temporary file has no name to clean up: the system removes it
  // when it is closed.
  StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    // Redirecting the descriptor, not a stream object, catches output however it is written,
    // through stdio, iostreams or a plain write.
    dup2(fileno(file_), STDERR_FILENO);
  }
  // Puts standard error back even when Text was never called, for example when an assertion leaves
  // the test early. After Text, the Restore here does nothing.
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  // Ends the capture before reading, so output written after the first call is not in the result.
  // Calling it again returns the same text, as the file is read from the start each time.
  std::string Text() {
    Restore();
    std::string out;
    // Descriptor 2 and `file_` share one file offset, which the captured writes have moved to the
    // end. Without the rewind the loop would read nothing.
    std::rewind(file_);
    char buf[4096];
    // Appends the count fread reports, not the buffer size, so a short last block adds no stale
    // bytes: 5000 bytes arrive as 4096 and then 904. A count of 0 ends the loop.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  // May run twice, from Text and from the destructor. The -1 set at the end marks the work as
  // done, so a descriptor number that has since been reused is not closed by mistake.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // Owned, and closed by the destructor. It is declared before `saved_`, so it is also opened
  // first.
  std::FILE* file_;
  // The original standard error, or -1 once it has been put back.
  int saved_;
};

// Each test runs the loader with a scratch HOME and working directory and an
// environment holding only HOME; the process environment, working directory
// and logger are put back afterwards.
class LoadTest : public ::testing::Test {
 protected:
  // `root_` is filled in only after the scratch directory exists. TearDown also runs after a skip
  // or a failed assertion here, and takes an empty `root_` to mean that nothing was changed.
  void SetUp() override {
    // The loader also searches /etc/nimb, which the tests cannot redirect as they do HOME. A real
    // file there could be loaded in the tests that expect none.
    if (std::filesystem::exists("/etc/nimb")) GTEST_SKIP() << "/etc/nimb exists on this machine";
    // Copies the text of the entries, because clearenv below drops the array these pointers come
    // from.
    for (char** var = environ; *var != nullptr; ++var) saved_env_.emplace_back(*var);
    saved_cwd_ = std::filesystem::current_path();
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/vedorez-config-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and `base` holds the final name afterwards.
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    root_ = base;
    home_ = root_ + "/home";
    work_ = root_ + "/work";
    std::filesystem::create_directories(home_ + "/.nimb");
    std::filesystem::create_directories(work_);
    std::filesystem::current_path(work_);
    // Comes after TMPDIR has been read and copied into `base`. From here on a variable of the
    // developer's shell cannot override a setting or be expanded in one.
    clearenv();
    setenv("HOME", home_.c_str(), 1);
    // Fixes the output form, since tests compare warnings with text such as `level=warning msg=`.
    platform::log::SetFormat(platform::log::Format::Text);
  }

  void TearDown() override {
    if (root_.empty()) return;
    // Removes what the test set and also what the loader exported from environment files;
    // restoring the saved entries alone would leave those behind.
    clearenv();
    for (const std::string& entry : saved_env_) {
      // Splits at the first "=", as a value may hold more of them: `A=b=c` gives the name `A` and
      // the value `b=c`.
      const size_t eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    // Leaves the scratch directory before it is deleted, so the process is not left in a working
    // directory that no longer exists.
    std::filesystem::current_path(saved_cwd_);
    std::filesystem::remove_all(root_);
    // The level and the caller setting are changed by loading and the format by SetUp. They are
    // process-wide, so they would carry over into the next test.
    platform::log::SetFormat(platform::log::Format::Auto);
    platform::log::SetLevel(platform::log::Level::Info);
    platform::log::SetReportCaller(false);
  }

  // Writes `content` to `path` (relative paths below the working directory).
  static void Write(const std::string& path, const std::string& content) {
    // A bare name such as `vedorez.yml` has an empty parent, and there is no directory to create
    // for it.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    // Replaces earlier content, which lets a loop rewrite one file per case. The temporary stream
    // closes at the end of the statement, so the text is on disk before the loader opens it.
    std::ofstream(path) << content;
  }

  // Runs the loader, keeping what it loaded in `loaded_`; returns what it
  // wrote on standard error.
  std::string LoadCaptured(std::string_view config_file = "", std::string_view context = "") {
    // The capture starts before Load and ends in Text, so a failed expectation afterwards reports
    // to the real standard error.
    StderrCapture err;
    loaded_ = Load(config_file, context);
    return err.Text();
  }

  // Has all the settings the tests look at, so no key is missing, none is unknown, and the level
  // is valid.
  static constexpr char kFullFile[] =
      "auth:\n  provider_url: https://id.example/auth\n  base_url: https://nimb.example/api\n"
      "  client_id: file-id\n  client_secret: file-secret\nlogger:\n  level: debug\n";

  // The result of the latest LoadCaptured; the next call replaces it whole.
  Settings loaded_;
  // Entries in their raw `NAME=value` form, split again in TearDown.
  std::vector<std::string> saved_env_;
  std::filesystem::path saved_cwd_;
  // Paths of the scratch directory, its `home` and its `work`, the last being the working
  // directory when a test starts.
  std::string root_, home_, work_;
};

// Each file holds a different client ID, so the ID that was loaded tells which file was chosen. In
// the last case Write turns `vedorez.json` into a directory by putting `x` inside it; the loader
// passes over it and takes `vedorez.toml`.
TEST_F(LoadTest, SearchOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path below root, client_id
    const char* want;
  };
  const Case cases[] = {
      {"home beats working directory",
       {{"work/vedorez.yml", "cwd"}, {"home/.nimb/vedorez.yml", "home"}},
       "home"},
      {"json before yml, read as YAML",
       {{"home/.nimb/vedorez.yml", "yml"}, {"home/.nimb/vedorez.json", "json"}},
       "json"},
      {"last extension in the working directory",
       {{"work/vedorez.hcl", "hcl"}, {"work/vedorez.cfg", "cfg"}},
       "hcl"},
      {"a directory is not a file",
       {{"home/.nimb/vedorez.json/x", "dir"}, {"home/.nimb/vedorez.toml", "toml"}},
       "toml"},
  };
  for (const Case& c : cases) {
    // Files left from the case before could win the search. Write creates `.nimb` again when a
    // case needs it, and the third case runs without it.
    std::filesystem::remove_all(home_ + "/.nimb");
    // Empties the directory instead of removing it, because it is the process's working directory.
    for (auto& entry : std::filesystem::directory_iterator(work_)) {
      std::filesystem::remove_all(entry.path());
    }
    for (const auto& [path, id] : c.files) {
      Write(root_ + "/" + path, "auth:\n  client_id: " + id + "\n");
    }
    LoadCaptured();
    EXPECT_EQ(loaded_.config.Auth.ClientID, c.want) << c.name;
  }
}

// An override replaces the value of a key the file has. With no file there are no keys, so both
// variables are ignored and the log level stays at Info.
TEST_F(LoadTest, NoFileMeansEnvironmentIsNotConsulted) {
  setenv("NIMB_AUTH.CLIENT_ID", "env-id", 1);
  setenv("NIMB_LOGGER.LEVEL", "debug", 1);
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "");
  EXPECT_EQ(loaded_.config.Logger.Level, "");
  EXPECT_EQ(platform::log::GetLevel(), platform::log::Level::Info);
  EXPECT_FALSE(loaded_.file_error.has_value());
}

TEST_F(LoadTest, EnvironmentOverrides) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    const char* client_id;
    const char* base_url;
    const char* level;
  };
  const Case cases[] = {
      {"none", {}, "file-id", "https://nimb.example/api", "debug"},
      {"full key wins",
       {{"NIMB_AUTH.CLIENT_ID", "env-id"}},
       "env-id",
       "https://nimb.example/api",
       "debug"},
      {"empty full key is ignored",
       {{"NIMB_AUTH.CLIENT_ID", ""}},
       "file-id",
       "https://nimb.example/api",
       "debug"},
      {"section prefix empties its keys", {{"NIMB_AUTH", "x"}}, "", "", "debug"},
      {"full key beats section prefix",
       {{"NIMB_AUTH", "x"}, {"NIMB_AUTH.CLIENT_ID", "env-id"}},
       "env-id",
       "",
       "debug"},
      {"empty section prefix is ignored",
       {{"NIMB_AUTH", ""}},
       "file-id",
       "https://nimb.example/api",
       "debug"},
      {"lower-case variable is another name",
       {{"NIMB_auth.client_id", "env-id"}},
       "file-id",
       "https://nimb.example/api",
       "debug"},
      {"underscored full key",
       {{"NIMB_AUTH_CLIENT_ID", "env-id"}},
       "env-id",
       "https://nimb.example/api",
       "debug"},
      {"dotted beats underscored",
       {{"NIMB_AUTH_CLIENT_ID", "under"}, {"NIMB_AUTH.CLIENT_ID", "dotted"}},
       "dotted",
       "https://nimb.example/api",
       "debug"},
      {"empty dotted leaves the underscored",
       {{"NIMB_AUTH.CLIENT_ID", ""}, {"NIMB_AUTH_CLIENT_ID", "under"}},
       "under",
       "https://nimb.example/api",
       "debug"},
      {"underscored beats section prefix",
       {{"NIMB_AUTH", "x"}, {"NIMB_AUTH_CLIENT_ID", "env-id"}, {"NIMB_LOGGER_LEVEL", "error"}},
       "env-id",
       "",
       "error"},
      {"expanded after override",
       {{"NIMB_AUTH.BASE_URL", "https://$HOST/${VER}$$x"}, {"HOST", "h"}, {"VER", "v1"}},
       "file-id",
       "https://h/v1x",
       "debug"},
  };
  Write("vedorez.yml", kFullFile);
  for (const Case& c : cases) {
    // A variable of the previous case would still override here. HOME has to be set again, since
    // clearing removes it too.
    clearenv();
    setenv("HOME", home_.c_str(), 1);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    LoadCaptured();
    EXPECT_EQ(loaded_.config.Auth.ClientID, c.client_id) << c.name;
    EXPECT_EQ(loaded_.config.Auth.BaseURL, c.base_url) << c.name;
    EXPECT_EQ(loaded_.config.Logger.Level, c.level) << c.name;
  }
}

// Keys match whatever their case, in block and in flow style. The unquoted 12345 arrives as text,
// and the level name is also accepted in capitals.
TEST_F(LoadTest, MixedCaseKeysFillTheSameFields) {
  Write("vedorez.yaml",
        "Auth:\n  PROVIDER_URL: p\n  Client_Secret: 12345\nLOGGER: {Level: TRACE}\n");
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ProviderURL, "p");
  EXPECT_EQ(loaded_.config.Auth.ClientSecret.reveal(), "12345");
  EXPECT_EQ(platform::log::GetLevel(), platform::log::Level::Trace);
}

// The first file to set a variable wins: the home file gives MY_SECRET before the working
// directory's `vedorez.env` can, and that file gives ORDER before `.env`. DOT_ONLY shows that
// `.env` is still read and that its variables reach the process environment.
TEST_F(LoadTest, EnvironmentFiles) {
  Write("vedorez.yml", "auth:\n  client_secret: ${MY_SECRET}\n  client_id: $ORDER\n");
  Write(home_ + "/.nimb/vedorez.env", "MY_SECRET=from-home\n");
  Write("vedorez.env", "MY_SECRET=from-cwd\nORDER=vedorez.env\nNIMB_AUTH.BASE_URL=from-env-file\n");
  Write(".env", "ORDER=dot-env\nDOT_ONLY=yes\n");

  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientSecret.reveal(), "from-home");
  EXPECT_EQ(loaded_.config.Auth.ClientID, "vedorez.env");
  EXPECT_EQ(loaded_.config.Auth.BaseURL, "");  // base_url is not a key of the file
  ASSERT_NE(std::getenv("DOT_ONLY"), nullptr);
  EXPECT_STREQ(std::getenv("DOT_ONLY"), "yes");

  // The first load exported MY_SECRET into this process. Without clearing, the second load would
  // run with the values of the first.
  clearenv();
  setenv("HOME", home_.c_str(), 1);
  setenv("MY_SECRET", "", 1);
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientSecret.reveal(), "") << "an empty variable is not overridden";
}

// The bad line also discards the good line above it, so A is never set and `${A}${B}` expands to
// an empty text followed by `second`. The later `.env` is still read.
TEST_F(LoadTest, MalformedEnvironmentFileIsSkippedWhole) {
  Write("vedorez.yml", "auth:\n  client_id: ${A}${B}\n");
  Write("vedorez.env", "A=first\nno separator here\n");
  Write(".env", "B=second\n");
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "second");
  EXPECT_EQ(std::getenv("A"), nullptr);
}

// The mismatch costs only its own section: the logger level is still loaded. The debug variable is
// set because the message compared below is part of the debug output.
TEST_F(LoadTest, SectionThatIsAPlainValueStaysEmpty) {
  Write("vedorez.yml", "auth: plain\nlogger:\n  level: error\n");
  setenv("NIMB_INTERNAL_DEBUG_ON", "1", 1);
  const std::string err = LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "");
  EXPECT_EQ(loaded_.config.Logger.Level, "error");
  EXPECT_THAT(err,
              HasSubstr(" Unable to decode into struct: 'Auth' expected a map, got 'string'\n"));
}

TEST_F(LoadTest, DebugNarration) {
  Write("vedorez.yml", kFullFile);
  setenv("NIMB_INTERNAL_DEBUG_ON", "1", 1);
  setenv("UNRELATED_VAR", "unrelated-value", 1);
  const std::string err = LoadCaptured();
  // Matches a date and time such as `2024/01/31 09:05:00 `. The other checks start at the space
  // after it, so they do not depend on the clock.
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  const std::string mask(platform::kMask);
  EXPECT_THAT(err, ::testing::ContainsRegex(stamp + "Home dir: " + home_ + "\n"));
  // Lists names without values; UNRELATED_VAR is there to prove it, as its value must not appear
  // anywhere in the output.
  EXPECT_THAT(err, HasSubstr(" ENV variables: [HOME NIMB_INTERNAL_DEBUG_ON UNRELATED_VAR]\n"));
  EXPECT_THAT(err, HasSubstr(" auth.client_id: [file-id] -> [file-id]\n"));
  // The secret is masked both before and after expansion, and again in the dump of the whole
  // configuration below.
  EXPECT_THAT(err, HasSubstr(" auth.client_secret: [" + mask + "] -> [" + mask + "]\n"));
  EXPECT_THAT(err, HasSubstr(" Config file: {Auth:{ProviderURL:https://id.example/auth "
                             "BaseURL:https://nimb.example/api ClientID:file-id ClientSecret:" +
                             mask + "} Logger:{Level:debug}}\n"));
  EXPECT_THAT(err, Not(HasSubstr("file-secret")));
  EXPECT_THAT(err, Not(HasSubstr("unrelated-value")));
  EXPECT_THAT(err, Not(HasSubstr("Error reading")));
}

TEST_F(LoadTest, NarrationOfMissingAndBrokenFiles) {
  setenv("NIMB_INTERNAL_DEBUG_ON", "1", 1);
  // HOME/.nimb is the working directory: the directory is searched once.
  std::filesystem::current_path(home_ + "/.nimb");
  std::string err = LoadCaptured();
  EXPECT_THAT(err,
              HasSubstr(" Error reading config file: Config File \"vedorez\" Not Found in \"[" +
                        home_ + "/.nimb /etc/nimb]\"\n"));

  // The first two lines alone would be valid YAML. The client ID must still be empty, since a file
  // that fails to parse contributes nothing.
  Write("vedorez.yml", "auth:\n  client_id: x\n bad: [\n");
  err = LoadCaptured();
  // Stops at `line `, leaving out the position and the parser's own wording.
  EXPECT_THAT(err, HasSubstr(" Error reading config file: While parsing config: line "));
  EXPECT_EQ(loaded_.config.Auth.ClientID, "");
}

// The file does export the variable, as the last check shows, yet this load prints nothing. The
// configuration has a valid level because the warning for a missing one would also break the
// comparison with an empty text.
TEST_F(LoadTest, DebugSwitchOnlyFromProcessEnvironment) {
  Write("vedorez.env", "NIMB_INTERNAL_DEBUG_ON=1\n");
  Write("vedorez.yml", "logger:\n  level: info\n");
  EXPECT_EQ(LoadCaptured(), "");
  EXPECT_STREQ(std::getenv("NIMB_INTERNAL_DEBUG_ON"), "1");
}

TEST_F(LoadTest, LoggerLevelFromConfiguration) {
  struct Case {
    const char* level;  // nullptr: no level key
    platform::log::Level want;
    const char* warning;  // the bracketed reason, or nullptr for no warning
  };
  // Backslashes stand before the quotes because the logger escapes quotes inside `msg="..."`. A
  // missing level is handled like an empty one: a warning, and Info as the level.
  const Case cases[] = {
      {"Debug", platform::log::Level::Debug, nullptr},
      {"warn", platform::log::Level::Warning, nullptr},
      {"verbose", platform::log::Level::Info, R"(not a valid log level: \"verbose\")"},
      {nullptr, platform::log::Level::Info, R"(not a valid log level: \"\")"},
  };
  for (const Case& c : cases) {
    Write("vedorez.yml",
          c.level ? std::string("logger: {level: ") + c.level + "}\n" : "auth: {client_id: x}\n");
    const std::string err = LoadCaptured();
    EXPECT_EQ(platform::log::GetLevel(), c.want) << (c.level ? c.level : "none");
    if (c.warning == nullptr) {
      EXPECT_EQ(err, "");
      continue;
    }
    // One line, with no caller fields after the message.
    EXPECT_THAT(err, ::testing::StartsWith("time=\""));
    EXPECT_THAT(err, ::testing::EndsWith("\" level=warning msg=\"Unable to parse log level: [" +
                                         std::string(c.warning) +
                                         "]. Set logging level to INFO as default\"\n"));
    // Together with the checks of the start and the end, this shows that the warning is the only
    // thing printed.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  // From the end of the set-up on, lines name their caller.
  StderrCapture err;
  // The last case above left the level at Info, so this line is not filtered out.
  platform::log::Info("after");
  EXPECT_THAT(err.Text(), HasSubstr(" func=TestBody file=\"config_test.cpp:"));
}

// The name `custom.conf` is not one the search would find, and the file in the home directory is
// not merged in. Environment files and override variables still apply to a named file.
TEST_F(LoadTest, ExplicitConfigFileReplacesTheSearch) {
  Write(home_ + "/.nimb/vedorez.yml", "auth:\n  client_id: searched\n");
  Write("custom.conf", "auth:\n  client_id: ${ID}\n");
  Write("vedorez.env", "ID=explicit\n");
  LoadCaptured("custom.conf");
  EXPECT_EQ(loaded_.config.Auth.ClientID, "explicit");
  EXPECT_FALSE(loaded_.file_error.has_value());

  setenv("NIMB_AUTH.CLIENT_ID", "env-id", 1);
  LoadCaptured(work_ + "/custom.conf");
  EXPECT_EQ(loaded_.config.Auth.ClientID, "env-id");
}

TEST_F(LoadTest, ConfigVariableNamesTheFileAndTheFlagWins) {
  Write(home_ + "/.nimb/vedorez.yml", "auth:\n  client_id: searched\n");
  Write("cluster-a.yml", "auth:\n  client_id: from-variable\n");
  Write("cluster-b.yml", "auth:\n  client_id: from-flag\n");
  setenv("VEDOREZ_CONFIG", "cluster-a.yml", 1);
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "from-variable");
  EXPECT_EQ(loaded_.source.file, "cluster-a.yml");
  EXPECT_TRUE(loaded_.source.searched.empty());
  // The variable is still set here, so this load has both names to choose from.
  LoadCaptured("cluster-b.yml");
  EXPECT_EQ(loaded_.config.Auth.ClientID, "from-flag");

  // A file the variable names that cannot be read fails as the flag's does.
  setenv("VEDOREZ_CONFIG", "missing.yml", 1);
  LoadCaptured();
  ASSERT_TRUE(loaded_.file_error.has_value());
  // The text says that the variable named the file; for a file named by the flag that part is left
  // out.
  EXPECT_EQ(loaded_.file_error->message(),
            "config file missing.yml (named by VEDOREZ_CONFIG): open missing.yml: no such file or "
            "directory");
  setenv("VEDOREZ_CONFIG", "", 1);  // empty: the search as usual
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "searched");
  // An environment file cannot name it.
  unsetenv("VEDOREZ_CONFIG");
  Write("vedorez.env", "VEDOREZ_CONFIG=cluster-a.yml\n");
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "searched");
}

TEST_F(LoadTest, MissingSettingsSayWhatToDo) {
  // HOME/.nimb is the working directory: the directory is searched once.
  std::filesystem::current_path(home_ + "/.nimb");
  setenv("NIMB_AUTH.CLIENT_ID", "env-id", 1);  // no file: not consulted
  LoadCaptured();
  EXPECT_EQ(RequireServiceSettings(loaded_).error().message(),
            "no configuration file: vedorez.yml not found in " + home_ +
                "/.nimb, /etc/nimb (use --config FILE)");
  // The check for the client ID alone reports a missing file in the same words.
  EXPECT_EQ(RequireClientID(loaded_).error().message(),
            RequireServiceSettings(loaded_).error().message());

  const std::string file = home_ + "/.nimb/vedorez.yml";
  struct Case {
    const char* yaml;
    const char* want;  // nullptr: nothing missing
  };
  // `want` is what follows the file's path in the message. A key that is absent, one that is empty
  // and one that names an unset variable are worded differently, in the order provider, base, ID,
  // secret. For `$UNSET_A$UNSET_B$UNSET_A` each variable is named once although the first occurs
  // twice.
  const Case cases[] = {
      {kFullFile, nullptr},
      {"auth:\n  provider_url: p\n  base_url: b\n  client_id: c\n", ": no auth.client_secret"},
      {"auth:\n  provider_url: p\n  client_id: c\n  client_secret: ${UNSET_SECRET}\n",
       ": no auth.base_url, auth.client_secret names UNSET_SECRET, which is not set"},
      // An empty secret is a value; other empty settings are not.
      {"auth:\n  provider_url: p\n  base_url: b\n  client_id: c\n  client_secret: \"\"\n", nullptr},
      {"auth:\n  provider_url: p\n  base_url: b\n  client_id: c\n  client_secret:\n", nullptr},
      {"auth:\n  provider_url: \"\"\n  base_url: $UNSET_A$UNSET_B$UNSET_A\n  client_id: c\n"
       "  client_secret: s\n",
       ": auth.provider_url is empty, auth.base_url names UNSET_A, UNSET_B, which are not set"},
      {"logger:\n  level: info\n",
       ": no auth.provider_url, no auth.base_url, no auth.client_id, no auth.client_secret"},
      {"auth: [\n", ": line "},
  };
  for (const Case& c : cases) {
    Write(file, c.yaml);
    LoadCaptured();
    platform::Status ready = RequireServiceSettings(loaded_);
    if (c.want == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful status.
      EXPECT_TRUE(ready.ok()) << c.yaml << ready.error().message();
      continue;
    }
    ASSERT_FALSE(ready.ok()) << c.yaml;
    EXPECT_THAT(ready.error().message(), ::testing::StartsWith("config file " + file + c.want))
        << c.yaml;
  }
  Write(file, "auth:\n  client_id: only-the-id\n");
  LoadCaptured();
  // The file has just the ID, which would not be enough for RequireServiceSettings.
  EXPECT_TRUE(RequireClientID(loaded_).ok());
}

// Read as numbers or booleans these values would change: 1e3 could become 1000, 0x1F could become
// 31, and the leading zeros of the ID and the secret would be lost.
TEST_F(LoadTest, ValuesKeepTheTextTheyWereWrittenWith) {
  Write("vedorez.yml",
        "auth:\n  provider_url: 1e3\n  base_url: 0x1F\n  client_id: 00012345678\n"
        "  client_secret: 0123456789\nlogger:\n  level: True\n");
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ProviderURL, "1e3");
  EXPECT_EQ(loaded_.config.Auth.BaseURL, "0x1F");
  EXPECT_EQ(loaded_.config.Auth.ClientID, "00012345678");
  EXPECT_EQ(loaded_.config.Auth.ClientSecret.reveal(), "0123456789");
  EXPECT_EQ(loaded_.config.Logger.Level, "True");
}

// The home directory holds a usable file throughout, and the empty client ID shows that a named
// file that fails does not fall back to it.
TEST_F(LoadTest, ExplicitConfigFileErrors) {
  Write(home_ + "/.nimb/vedorez.yml", "auth:\n  client_id: searched\n");
  LoadCaptured("missing.yml");
  EXPECT_EQ(loaded_.config.Auth.ClientID, "");
  ASSERT_TRUE(loaded_.file_error.has_value());
  EXPECT_EQ(loaded_.file_error->message(),
            "config file missing.yml: open missing.yml: no such file or directory");

  Write("broken.yml", "auth: [\n");
  LoadCaptured("broken.yml");
  ASSERT_TRUE(loaded_.file_error.has_value());
  EXPECT_THAT(loaded_.file_error->message(),
              ::testing::StartsWith("config file broken.yml: line "));

  Write("good.yml", "auth: {client_id: ok}\n");
  LoadCaptured("good.yml");
  EXPECT_FALSE(loaded_.file_error.has_value());
  EXPECT_EQ(loaded_.config.Auth.ClientID, "ok");
}

TEST_F(LoadTest, ContextsChooseTheAuthSettings) {
  Write("vedorez.yml",
        "auth: {client_id: default-id}\n"
        "contexts:\n"
        "  Staging: {auth: {client_id: staging-id, base_url: $STAGE}}\n"
        "  prod: {auth: {client_id: prod-id}}\n"
        "current-context: staging\n"
        "logger: {level: warn}\n");
  struct Case {
    const char* flag;
    const char* variable;
    const char* client_id;
    const char* context;
    const char* by;
    const char* problem;  // "" for none
  };
  // The flag wins over the variable and the variable over `current-context`; the third case sets
  // both and gets `prod`. Names are compared in lower case, so `Staging` in the file and `PROD` on
  // the flag both match. An unusable name is still recorded as the context, but no client ID is
  // loaded, not even the default one.
  const Case cases[] = {
      {"", "", "staging-id", "staging", "current-context", ""},
      {"", "prod", "prod-id", "prod", "VEDOREZ_CONTEXT", ""},
      {"PROD", "default", "prod-id", "prod", "--context", ""},
      {"default", "", "default-id", "default", "--context", ""},
      {"nope", "", "", "nope", "--context",
       "unknown context \"nope\" (from --context); the file's contexts: default, prod, staging"},
      {"../x", "", "", "../x", "--context",
       "context \"../x\" (from --context): a context name holds only letters, digits, \"-\" "
       "and \"_\""},
  };
  for (const Case& c : cases) {
    clearenv();
    setenv("HOME", home_.c_str(), 1);
    setenv("STAGE", "https://stage.example/api", 1);
    // An empty entry means that the variable stays unset.
    if (*c.variable != '\0') setenv("VEDOREZ_CONTEXT", c.variable, 1);
    LoadCaptured("", c.flag);
    const ContextChoice& choice = loaded_.source.context;
    EXPECT_EQ(loaded_.config.Auth.ClientID, c.client_id) << c.flag << c.variable;
    EXPECT_EQ(loaded_.config.Auth.Context, c.context) << c.flag << c.variable;
    EXPECT_EQ(choice.by, c.by) << c.flag << c.variable;
    EXPECT_EQ(choice.problem.value_or(""), c.problem) << c.flag << c.variable;
    EXPECT_EQ(loaded_.config.Logger.Level, "warn") << "the logger is shared";
    if (*c.problem != '\0') {
      EXPECT_EQ(RequireClientID(loaded_).error().message(),
                "config file " + work_ + "/vedorez.yml: " + c.problem);
    }
  }
  // The chosen context's values are overridden and expanded under the usual names.
  setenv("NIMB_AUTH_CLIENT_ID", "override-id", 1);
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "override-id");
  EXPECT_EQ(loaded_.config.Auth.BaseURL, "https://stage.example/api");
  EXPECT_EQ(RequireServiceSettings(loaded_).error().message(),
            "config file " + work_ +
                "/vedorez.yml, context staging: no auth.provider_url, "
                "no auth.client_secret");
  // The contexts are sorted by name: default, prod, staging. The override reaches index 2, the
  // chosen one, and leaves index 0 with the file's value.
  ASSERT_EQ(loaded_.source.contexts.size(), 3u);
  EXPECT_EQ(loaded_.source.contexts[0].client_id, "default-id");
  EXPECT_EQ(loaded_.source.contexts[2].client_id, "override-id");

  // Without an auth section there is no context default to fall back on.
  Write("vedorez.yml", "contexts: {prod: {auth: {client_id: prod-id}}}\n");
  LoadCaptured();
  EXPECT_EQ(loaded_.source.context.problem.value_or(""),
            "unknown context \"default\"; the file's contexts: prod");
  // A top-level `auth` is itself the context `default`, so the entry below `contexts` gives that
  // name a second definition, and neither is preferred.
  Write("vedorez.yml", "auth: {client_id: a}\ncontexts: {default: {auth: {client_id: b}}}\n");
  LoadCaptured();
  EXPECT_EQ(loaded_.source.context.problem.value_or(""),
            "context \"default\" is defined twice: by auth and by contexts.default");
}

// A file with a context name that --context would refuse, or two that
// differ only in case, is not used: the error names the name, escaped.
TEST_F(LoadTest, ContextNamesFollowOneRuleWhenTheFileIsLoaded) {
  const std::string rule = ": a context name holds only letters, digits, \"-\" and \"_\"";
  struct Case {
    std::string yaml_name;
    std::string problem;
  };
  // `yaml_name` is pasted into the file as a key, so the quoted ones use YAML escapes. A letter
  // outside ASCII is refused but printed as it is, while a line break and an escape character are
  // printed in escaped form. 65 letters is one more than allowed. The last entry holds a whole
  // context and the start of a second, giving the keys `Up` and `up`.
  const Case cases[] = {
      {"a/b", "context \"a/b\"" + rule},
      {"'x y'", "context \"x y\"" + rule},
      {"\"\\u00e9\"", "context \"\u00e9\"" + rule},
      {"\"line\\nbreak\"", "context \"line\\nbreak\"" + rule},
      {"\"esc\\e[31m\"", "context \"esc\\x1b[31m\"" + rule},
      {std::string(65, 'a'), "context \"" + std::string(65, 'a') + "\"" + rule},
      {"Up: {auth: {client_id: a}}\n  up",
       "keys \"contexts.Up\" and \"contexts.up\" differ only in case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml_name);
    Write("vedorez.yml", "auth: {client_id: default-id}\ncontexts:\n  " + c.yaml_name +
                             ": {auth: {client_id: other-id}}\n");
    LoadCaptured();
    // The error belongs to the file, not to the chosen context. So the valid `auth` section is not
    // used either, and the client ID below is empty.
    EXPECT_EQ(loaded_.source.error.value_or(""), c.problem);
    EXPECT_EQ(loaded_.config.Auth.ClientID, "");
    auto refused = RequireClientID(loaded_);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), ::testing::EndsWith(c.problem));
  }
  // The accepted counterpart: capitals, a digit, "_" and "-" in one name, and a context with an
  // empty `auth`.
  Write("vedorez.yml", "auth: {client_id: default-id}\ncontexts: {Prod_2-b: {auth: {}}}\n");
  LoadCaptured();
  EXPECT_EQ(loaded_.config.Auth.ClientID, "default-id");
}

TEST_F(LoadTest, UnknownKeysAreWarnedAboutWithTheNearestKnownOne) {
  Write("vedorez.yml",
        "auth: {baseurl: x, client_id: y}\n"
        "contexts: {prod: {auth: {clientid: z}}}\n"
        "loger: {level: debug}\n");
  const std::string err = LoadCaptured();
  const std::string file = work_ + "/vedorez.yml";
  for (const std::string& line :
       {"unknown key auth.baseurl in " + file + " (did you mean auth.base_url?)",
        "unknown key contexts.prod.auth.clientid in " + file +
            " (did you mean contexts.prod.auth.client_id?)",
        "unknown key loger.level in " + file + " (did you mean logger.level?)"}) {
    // The logger writes the message in quotes with inner characters escaped, so the expected line
    // is quoted in the same way. A substring is enough because other warnings share the output:
    // `loger.level` sets no level, which brings the warning about an empty one.
    EXPECT_THAT(err, HasSubstr(platform::Quote(line))) << err;
  }
  EXPECT_EQ(loaded_.config.Auth.ClientID, "y") << "nothing else changes";
  Write("vedorez.yml", kFullFile);
  EXPECT_THAT(LoadCaptured(), Not(HasSubstr("unknown key")));
}

}  // namespace
}  // namespace cmd::config
