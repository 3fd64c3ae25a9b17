// End-to-end tests of the command shell: the built vedorez run with its own
// HOME, TMPDIR and working directory. Help texts, the "Error:" reports and
// their exit statuses, the logger's error line, and the version command.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace {

using testsupport::CliEnv;
using testsupport::RunResult;

// Compared with the program's standard output byte for byte, so spelling, column widths and the
// blank before the first line break all belong to the expectation: a change of wording in the
// program has to be made here too. The completion command is absent from the list although the
// program has it.
const std::string kRootHelp =
    "vedorez is a tool to operate and monitor objects and jobs \n"
    "\tdeployed a remote Nimb cluster. It can be used as adhoc command line\n"
    "\tapplication. It can also be integrated in scipts and CI pipeline.\n"
    "\n"
    "Usage:\n"
    "  vedorez [command]\n"
    "\n"
    "Available Commands:\n"
    "  auth        Authenticate to a Nimb cluster.\n"
    "  config      Show the configuration and its contexts\n"
    "  flow        Control flows and get status\n"
    "  help        Help about any command\n"
    "  project     Update a project in the user's account\n"
    "  version     Print the version\n"
    "\n"
    "Flags:\n"
    "  -c, --config string    config file (default searching vedorez.yml in 1) $HOME/.nimb/; 2) "
    "current dir; 3) /etc/nimb/)\n"
    "      --context string   context of the config file to use (default $VEDOREZ_CONTEXT, else "
    "the file's current-context, else default)\n"
    "  -h, --help             help for vedorez\n"
    "      --json             convert output to json string, mainly programatically\n"
    "  -t, --toggle           Help message for toggle\n"
    "\n"
    "Use \"vedorez [command] --help\" for more information about a command.\n";

// Under "Global Flags" a command shows the flags it takes over from the root. -t, --toggle is not
// among them, which is why `version -t` is expected to fail as an unknown shorthand.
const std::string kVersionHelp =
    "Print the version JSON string with detailed build information\n"
    "\n"
    "Usage:\n"
    "  vedorez version [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for version\n"
    "\n"
    "Global Flags:\n"
    "  -c, --config string    config file (default searching vedorez.yml in 1) $HOME/.nimb/; 2) "
    "current dir; 3) /etc/nimb/)\n"
    "      --context string   context of the config file to use (default $VEDOREZ_CONTEXT, else "
    "the file's current-context, else default)\n"
    "      --json             convert output to json string, mainly programatically\n";

const std::string kAuthHelp =
    "Authenticate to a Nimb cluster.\n"
    "\n"
    "Usage:\n"
    "  vedorez auth [command]\n"
    "\n"
    "Aliases:\n"
    "  auth, auth\n"
    "\n"
    "Available Commands:\n"
    "  init        Log in a Nimb cluster with client_id\n"
    "  logout      Remove the cached token\n"
    "  renew       Renew the token\n"
    "  status      Show the client, the service and the cached token\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for auth\n"
    "\n"
    "Global Flags:\n"
    "  -c, --config string    config file (default searching vedorez.yml in 1) $HOME/.nimb/; 2) "
    "current dir; 3) /etc/nimb/)\n"
    "      --context string   context of the config file to use (default $VEDOREZ_CONTEXT, else "
    "the file's current-context, else default)\n"
    "      --json             convert output to json string, mainly programatically\n"
    "\n"
    "Use \"vedorez auth [command] --help\" for more information about a command.\n";

// The usage part of a help text.
std::string UsageOf(const std::string& help) { return help.substr(help.find("Usage:\n")); }

// Names a case in the failure output. The brackets keep word boundaries visible: {"version", "-h"}
// gives "vedorez [version] [-h]", and an empty argument would show as "[]".
std::string Describe(const std::vector<std::string>& args) {
  std::string line = "vedorez";
  for (const std::string& arg : args) line += " [" + arg + "]";
  return line;
}

// A run with a configuration that sets the level, so that start-up itself
// logs nothing. The service addresses lead nowhere: no test here needs them.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { UseLevel("info"); }
  void UseLevel(const std::string& level) {
    env_.WriteStandardConfig("http://127.0.0.1:9/auth", "http://127.0.0.1:9/api",
                             "test-client-0123456789", "s3cr3t-value", level);
  }
  RunResult Vedorez(const std::vector<std::string>& args) { return env_.Vedorez(args); }
  // `err` split into the report before the logger's error line and that line.
  static void SplitLogLine(const std::string& err, std::string& report, std::string& line) {
    // The last "time=" is taken as the start of the logger's line, so an earlier log line would
    // stay in `report` and break the exact comparison made there: that is how a second line gets
    // noticed. With no "time=" at all, `report` gets everything and `line` stays empty. The logged
    // message must not contain "time=" itself, or the cut falls inside it.
    const size_t at = err.rfind("time=");
    report = at == std::string::npos ? err : err.substr(0, at);
    line = at == std::string::npos ? "" : err.substr(at);
  }

  CliEnv env_;
};

TEST_F(CliTest, HelpTexts) {
  struct Case {
    std::vector<std::string> args;
    const std::string* help;
  };
  // No arguments, a lone -t, or --json with --toggle=false name no command, so the root prints its
  // help with status 0, and --json does not turn that text into JSON. In `version -h extra` the
  // surplus word changes nothing.
  const std::vector<Case> cases = {
      {{"--help"}, &kRootHelp},
      {{}, &kRootHelp},
      {{"help"}, &kRootHelp},
      {{"-h"}, &kRootHelp},
      {{"-t"}, &kRootHelp},
      {{"--json", "--toggle=false"}, &kRootHelp},
      {{"version", "--help"}, &kVersionHelp},
      {{"help", "version"}, &kVersionHelp},
      {{"version", "-h", "extra"}, &kVersionHelp},
      {{"auth", "--help"}, &kAuthHelp},
      {{"auth"}, &kAuthHelp},
      {{"help", "auth"}, &kAuthHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    const RunResult run = Vedorez(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, *c.help);
    EXPECT_EQ(run.err, "");
  }
}

// A word behind "--" is not looked up as a subcommand, and `help flow nosuch` settles for the last
// name it knows. Without the "--" an unknown word after a group is an error, as
// UnknownCommandsAfterAGroup shows.
TEST_F(CliTest, GroupsWithoutASubcommandPrintTheirHelp) {
  // Only the first list spells out its type: the loop deduces the element type from it, since bare
  // braces give the deduction nothing to work with.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"flow"},
                                               {"project", "--json"},
                                               {"auth", "--", "whatever"},
                                               {"help", "flow", "nosuch"}}) {
    SCOPED_TRACE(Describe(args));
    const RunResult run = Vedorez(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string group = args[0] == "help" ? args[1] : args[0];
    // The expected text comes from a second run, which saves a constant for each group. Two
    // equally wrong outputs would compare equal, so the next check also demands a fixed piece, for
    // flow the line "flow, flow" under "Aliases:".
    EXPECT_EQ(run.out, Vedorez({group, "--help"}).out);
    EXPECT_NE(run.out.find("\nAliases:\n  " + group + ", " + group + "\n"), std::string::npos);
  }
}

// An unknown topic is reported on the error stream yet ends with status 0, where an unknown
// command ends with 1. The root's usage follows without its description, and nothing is logged.
TEST_F(CliTest, UnknownHelpTopic) {
  const RunResult run = Vedorez({"help", "nosuch"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Unknown help topic [`nosuch`]\n" + UsageOf(kRootHelp));
}

TEST_F(CliTest, UnknownCommandSuggestsAndLogsOnce) {
  const RunResult run = Vedorez({"flwo"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::string report, line;
  SplitLogLine(run.err, report, line);
  // An unknown command gets suggestions and a pointer to --help in place of the usage. The logged
  // message keeps the suggestions but not the "Run" line, and regex_match has to cover the whole
  // line, so anything extra fails. In the pattern, C++ `\\\\\"` is the regex `\\"`, which matches
  // one backslash and a quote.
  EXPECT_EQ(report,
            "Error: unknown command \"flwo\" for \"vedorez\"\n\nDid you mean this?\n\tflow\n\n"
            "Run 'vedorez --help' for usage.\n");
  // The logger's line escapes the line breaks of the message.
  EXPECT_TRUE(std::regex_match(
      line, std::regex("time=\"[^\"]+\" level=error msg=\"unknown command \\\\\"flwo\\\\\" "
                       "for \\\\\"vedorez\\\\\"\\\\n\\\\nDid you mean this\\?\\\\n\\\\tflow\\\\n\" "
                       "func=Execute file=\"root\\.cpp:[0-9]+\"\n")))
      << line;
}

TEST_F(CliTest, UnknownCommands) {
  // "Auth" differs from its suggestion by case alone, and "ver" is only the start of one. "hlep"
  // is expected to get nothing, although "flwo", the same kind of slip, gets flow.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Auth", "\n\nDid you mean this?\n\tauth\n"},
      {"ver", "\n\nDid you mean this?\n\tversion\n"},
      {"hlep", ""},
      {"zzzzzz", ""},
  };
  for (const auto& [word, block] : cases) {
    SCOPED_TRACE(word);
    const RunResult run = Vedorez({word});
    EXPECT_EQ(run.status, 1);
    std::string report, line;
    SplitLogLine(run.err, report, line);
    // A block ends with its own line break, so the "\n" before "Run" leaves an empty line after
    // the suggestions. With an empty block it merely ends the first line, and "Run" follows
    // directly.
    EXPECT_EQ(report, "Error: unknown command \"" + word + "\" for \"vedorez\"" + block +
                          "\nRun 'vedorez --help' for usage.\n");
  }
}

// A word after a group that names none of its commands fails as at the
// root: a typo in a pipeline must not pass as the group's help.
TEST_F(CliTest, UnknownCommandsAfterAGroup) {
  struct Case {
    std::vector<std::string> args;
    std::string word;
    std::string group;
    std::string block;
  };
  // What follows the unknown word does not change the outcome: `--help` after "Init" does not turn
  // the failure into help. Each name suggested here is at most two single-letter edits from the
  // word typed: "lst" becomes "list" by one insertion and "git" by two replacements. Several
  // suggestions come in alphabetical order.
  const std::vector<Case> cases = {
      {{"flow", "strat", "-p", "sales", "nightly"},
       "strat",
       "flow",
       "\n\nDid you mean this?\n\tstart\n"},
      {{"flow", "stat"}, "stat", "flow", "\n\nDid you mean this?\n\tstart\n\tstatus\n\tstop\n"},
      {{"project", "lst"}, "lst", "project", "\n\nDid you mean this?\n\tgit\n\tlist\n"},
      {{"project", "nosuch", "--json"}, "nosuch", "project", ""},
      {{"auth", "logut"}, "logut", "auth", "\n\nDid you mean this?\n\tlogout\n"},
      {{"auth", "Init", "--help"}, "Init", "auth", "\n\nDid you mean this?\n\tinit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    const RunResult run = Vedorez(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::string report, line;
    SplitLogLine(run.err, report, line);
    EXPECT_EQ(report, "Error: unknown command \"" + c.word + "\" for \"vedorez " + c.group + "\"" +
                          c.block + "\nRun 'vedorez " + c.group + " --help' for usage.\n");
    EXPECT_NE(line.find("level=error"), std::string::npos) << line;
  }
}

// Failures after the command is found: the report, the command's usage and an
// empty line, then one error line of the logger; exit status 1.
TEST_F(CliTest, FailuresReportTheUsageOfTheFailingCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> command;  // words that name the failing command
  };
  // A bad flag before the command is still charged to the command: `--json=maybe version` shows
  // the usage of version. An unknown flag is named without its value, so `--nope=1` is reported as
  // `--nope`. A flag with a short form is quoted with both, as `-t, --toggle`, and missing
  // required flags are gathered into one message.
  const std::vector<Case> cases = {
      {{"--nope"}, "unknown flag: --nope", {}},
      {{"version", "--nope=1"}, "unknown flag: --nope", {"version"}},
      {{"version", "-t"}, "unknown shorthand flag: 't' in -t", {"version"}},
      {{"--config"}, "flag needs an argument: --config", {}},
      {{"version", "-c"}, "flag needs an argument: 'c' in -c", {"version"}},
      {{"---x"}, "bad flag syntax: ---x", {}},
      {{"version", "--=x"}, "bad flag syntax: --=x", {"version"}},
      {{"--json=maybe", "version"},
       "invalid argument \"maybe\" for \"--json\" flag: parsing \"maybe\": invalid syntax",
       {"version"}},
      {{"-t=yes"},
       "invalid argument \"yes\" for \"-t, --toggle\" flag: parsing \"yes\": invalid syntax",
       {}},
      {{"project", "git", "pull"}, "required flag(s) \"name\" not set", {"project", "git"}},
      {{"project", "import-template", "p1"},
       "required flag(s) \"dir\", \"var\" not set",
       {"project", "import-template"}},
      {{"project", "create"}, "must specify at least one project name", {"project", "create"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    std::vector<std::string> help_args = c.command;
    help_args.push_back("--help");
    // UsageOf needs a text with a "Usage:" heading: without one, find returns npos and substr
    // throws std::out_of_range.
    const std::string usage = UsageOf(Vedorez(help_args).out);
    ASSERT_FALSE(usage.empty());

    const RunResult run = Vedorez(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::string report, line;
    SplitLogLine(run.err, report, line);
    EXPECT_EQ(report, "Error: " + c.message + "\n" + usage + "\n");
    // The line number in root.cpp is left open, so edits there do not break the test. In this
    // regex grammar "." matches no line break, so a message of several lines passes only if the
    // logger has escaped it.
    EXPECT_TRUE(std::regex_match(line, std::regex("time=\"[^\"]+\" level=error msg=.+ "
                                                  "func=Execute file=\"root\\.cpp:[0-9]+\"\n")))
        << line;
  }
}

TEST_F(CliTest, FatalLevelSuppressesOnlyTheLogLine) {
  UseLevel("fatal");
  const RunResult run = Vedorez({"version", "--nope"});
  EXPECT_EQ(run.status, 1);
  // The whole error stream is compared, without SplitLogLine: the report does not depend on the
  // log level, so at fatal it stays and only the level=error line goes.
  EXPECT_EQ(run.err, "Error: unknown flag: --nope\n" + UsageOf(kVersionHelp) + "\n");
}

TEST_F(CliTest, VersionPlainForm) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"version"},
                                               {"version", "extra", "words"},
                                               {"--json=false", "version"}}) {
    SCOPED_TRACE(Describe(args));
    const RunResult run = Vedorez(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The version number is fixed here and has to change together with the program's; the other
    // values depend on the build. Commit and BuildBy may be empty, but their lines stay.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Version: 0\\.1\\.3\n"
                                                     "Commit: ([0-9a-f]{7})?\n"
                                                     "Date: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:"
                                                     "\\d\\d\\+0000\n"
                                                     "OsArch: linux-(amd64|arm64|386|[a-z0-9]+)\n"
                                                     "BuildBy: [^\n]*\n")))
        << run.out;
  }
}

TEST_F(CliTest, VersionJsonFormWhereverTheSwitchStands) {
  const RunResult before = Vedorez({"--json", "version"});
  const RunResult after = Vedorez({"version", "x", "--json"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.err, "");
  EXPECT_EQ(before.out, after.out);
  // Here commit and buildby may be missing as whole members, where the plain form keeps a line
  // with no value.
  EXPECT_TRUE(std::regex_match(
      before.out, std::regex("\\{\"version\":\"0\\.1\\.3\"(,\"commit\":\"[0-9a-f]{7}\")?"
                             ",\"date\":\"[^\"]+\",\"osarch\":\"linux-[a-z0-9]+\""
                             "(,\"buildby\":\"[^\"]+\")?\\}\n")))
      << before.out;

  // Both forms carry the same values.
  const std::string plain = Vedorez({"version"}).out;
  // "Date: " takes 6 characters and the value 24: 10 for the day, 1 for the T, 8 for the time and
  // 5 for +0000.
  const std::string date = plain.substr(plain.find("Date: ") + 6, 24);
  EXPECT_NE(before.out.find("\"date\":\"" + date + "\""), std::string::npos);
}

TEST_F(CliTest, VersionTraceAtDebugLevel) {
  UseLevel("debug");
  const RunResult run = Vedorez({"version"});
  EXPECT_EQ(run.status, 0);
  // A search, not a full match, since other debug lines may surround this one.
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("level=debug msg=\"BuildInfo\\{Version:\\\\\"0\\.1\\.3\\\\\", "
                          "Commit:\\\\\"[0-9a-f]*\\\\\", Date:\\\\\"[^\\\\]+\\\\\", "
                          "OsArch:\\\\\"linux-[a-z0-9]+\\\\\", BuildBy:\\\\\"[^\"]*\\\\\"\\}\" "
                          "func=versionFunc file=\"version\\.cpp:[0-9]+\"\n")))
      << run.err;
}

// The --config file is read before the arguments are parsed; when it cannot
// be read, every command that would run fails with that error, while help
// still prints.
TEST_F(CliTest, ConfigFileFromTheCommandLine) {
  const std::string missing = env_.work() + "/missing.yml";
  // Four spellings of one option: the value as the next word, after "=", joined to the short flag,
  // and joined with "=". Each must lead to the missing path, which the report has to name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--config", missing, "version"},
        {"version", "--config=" + missing},
        {"-c" + missing, "version"},
        {"version", "-c=" + missing}}) {
    SCOPED_TRACE(Describe(args));
    const RunResult run = Vedorez(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Without its file the run has no log level, which start-up warns about.
    std::string report, line;
    SplitLogLine(run.err.substr(run.err.find("Error: ")), report, line);
    EXPECT_EQ(report.rfind("Error: ", 0), 0u) << run.err;
    EXPECT_NE(report.find(missing), std::string::npos) << report;
    // The wording of the first line is left open as long as it names the path; after it come
    // exactly the usage of version and an empty line.
    EXPECT_EQ(report.substr(report.find('\n') + 1), UsageOf(kVersionHelp) + "\n");
  }

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", missing, "version", "--help"},
        {"-c", missing, "help", "version"}}) {
    SCOPED_TRACE(Describe(args));
    const RunResult run = Vedorez(args);
    // The error stream is not compared here, because the start-up warning may stand on it.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kVersionHelp);
  }

  // After "--" the word is positional, not a configuration file.
  const RunResult positional = Vedorez({"version", "--", "--config", missing});
  EXPECT_EQ(positional.status, 0);
  EXPECT_EQ(positional.out.rfind("Version: 0.1.3\n", 0), 0u);

  // A readable file given on the command line is used.
  testsupport::ScratchDir other;
  // The fixture's configuration says info, at which versionFunc logs nothing, so its trace on the
  // error stream proves that this file was used.
  const std::string file = other.Write("other.yml", "logger:\n  level: debug\n");
  const RunResult run = Vedorez({"version", "--config", file});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("func=versionFunc"), std::string::npos) << run.err;
}

}  // namespace
