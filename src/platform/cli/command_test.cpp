/*
 * Drives whole argument lists through a small sample tree and compares which handler ran, what it
 * received and what reached each of the two streams. Rows of the case tables each get a new tree
 * and a new Calls record, so values parsed for one row cannot reach the next; tests that run one
 * tree several times do so on purpose. Some tests replace a handler or hook by its position among
 * the children, so they depend on the order in which the sample tree adds its commands.
 */
#include "platform/cli/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cli/test_tree.h"

namespace platform::cli {
namespace {

using clitest::Calls;
using clitest::Exec;
using clitest::Tree;

TEST(DispatchTest, FindsTheCommandAmongFlagsAndWords) {
  struct Case {
    Args args;
    std::string command;
    Args positional;
    std::string config;
    bool json;
  };
  // Finding the command requires knowing which flags take a value: in "--config version version"
  // the first "version" is the value and the second the command, while the switch --json takes no
  // word. Once "flow status" is found, a further "status" is a positional word, and after "--" so
  // are words that look like flags.
  const std::vector<Case> cases = {
      {{"version"}, "app version", {}, "", false},
      {{"version", "extra", "words"}, "app version", {"extra", "words"}, "", false},
      {{"--json", "version"}, "app version", {}, "", true},
      {{"version", "--json"}, "app version", {}, "", true},
      {{"-c", "cfg", "version"}, "app version", {}, "cfg", false},
      {{"--config", "version", "version"}, "app version", {}, "version", false},
      {{"--config=x", "auth", "init"}, "app auth init", {}, "x", false},
      {{"auth", "--json", "renew", "a"}, "app auth renew", {"a"}, "", true},
      {{"-p", "sales", "flow", "status", "nightly"}, "app flow status", {"nightly"}, "", false},
      {{"flow", "status", "status"}, "app flow status", {"status"}, "", false},
      {{"version", "--", "-x", "--config"}, "app version", {"-x", "--config"}, "", false},
  };
  for (const Case& c : cases) {
    // Brackets around each word keep empty words and words with spaces apart in the failure trace.
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    Calls calls;
    auto root = Tree(calls);
    const auto outcome = Exec(*root, c.args);
    EXPECT_TRUE(outcome.ok) << outcome.err;
    // Empty output shows that no help text was printed beside the handler's run.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(calls.command, c.command);
    EXPECT_EQ(calls.args, c.positional);
    EXPECT_EQ(calls.config, c.config);
    EXPECT_EQ(calls.json, c.json);
  }
}

TEST(DispatchTest, PersistentFlagOfAGroupReachesItsCommands) {
  Calls calls;
  auto root = Tree(calls);
  std::string project;
  // This is the handler of "flow status"; were the positions to change, project would stay empty
  // and the first comparison would fail.
  root->Children()[1]->Children()[0]->handler = [&](Command& cmd, const Args&) {
    project = cmd.Flags().GetString("project");
    return Ok();
  };
  ASSERT_TRUE(Exec(*root, {"flow", "status"}).ok);
  EXPECT_EQ(project, "default");
  // The flag now follows the command's name, whereas the table above puts it before the group;
  // both places must work.
  ASSERT_TRUE(Exec(*root, {"flow", "status", "-p", "sales"}).ok);
  EXPECT_EQ(project, "sales");
}

// Lines that print a help text on standard output and run nothing.
TEST(DispatchTest, HelpInsteadOfAHandler) {
  struct Case {
    Args args;
    std::string help_of;  // the first line of the expected help
  };
  // The help shown belongs to the command reached when the search ends: "--" before "auth" leaves
  // it at the root, while "auth --" has already entered the group. A help flag counts before or
  // after the command's name. The switch -t is the root's alone: it passes here, but after
  // "version" it is an unknown flag in FailuresPrintErrorAndUsage.
  const std::vector<Case> cases = {
      {{}, "app is a tool "},
      {{"-t"}, "app is a tool "},
      {{"help"}, "app is a tool "},
      {{"--", "auth"}, "app is a tool "},  // "--" ends the search
      {{"auth"}, "Authenticate."},
      {{"auth", "--", "whatever"}, "Authenticate."},
      {{"help", "auth"}, "Authenticate."},
      {{"help", "flow", "nosuch"}, "Control flows"},  // a topic shows the group's help
      {{"flow", "--json"}, "Control flows"},
      {{"version", "-h"}, "Print the version"},
      {{"-h", "version"}, "Print the version"},
      {{"version", "--help=true", "x"}, "Print the version"},
      {{"help", "flow", "git"}, "Run git"},
      {{"help", "help"}, "Help provides help for any command in the application."},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    Calls calls;
    auto root = Tree(calls);
    const auto outcome = Exec(*root, c.args);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    // The first line is enough to tell whose help it is. Without a newline, find returns npos and
    // the whole output is compared.
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), c.help_of);
    EXPECT_EQ(calls.command, "");
  }
}

TEST(DispatchTest, HelpCommandTexts) {
  Calls calls;
  auto root = Tree(calls);
  const auto outcome = Exec(*root, {"help", "help"});
  // "Flags" holds the command's own -h and "Global Flags" the ones inherited from the root. The
  // indent before --json stands in for a missing shorthand, which keeps the long names aligned.
  EXPECT_EQ(outcome.out,
            "Help provides help for any command in the application.\n"
            "Simply type app help [path to command] for full details.\n"
            "\n"
            "Usage:\n"
            "  app help [command] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for help\n"
            "\n"
            "Global Flags:\n"
            "  -c, --config string   config file\n"
            "      --json            print json\n");
}

TEST(DispatchTest, UnknownHelpTopic) {
  Calls calls;
  auto root = Tree(calls);
  const auto outcome = Exec(*root, {"help", "nosuch", "x"});
  // Unlike an unknown command, an unknown topic leaves the run successful, though the message goes
  // to the error stream. It lists all the topic's words, not just the first.
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Unknown help topic [`nosuch` `x`]\n" + root->Usage());
  // The comparison above takes its expected usage from Usage() itself, so the opening is also
  // checked against literal text.
  EXPECT_TRUE(root->Usage().starts_with("Usage:\n  app [command]\n\nAvailable Commands:\n"));
}

TEST(DispatchTest, UnknownCommandAtTheRoot) {
  // The second text is the block between the error and the closing hint, empty when no name is
  // close enough.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"flwo", "\n\nDid you mean this?\n\tflow\n"},
      {"Auth", "\n\nDid you mean this?\n\tauth\n"},
      {"VER", "\n\nDid you mean this?\n\tversion\n"},  // prefix, ignoring case
      {"aut", "\n\nDid you mean this?\n\tauth\n"},
      {"hepl", ""},  // help is never suggested
      {"xyzzy", ""},
      {"x\ny", ""},
  };
  for (const auto& [word, block] : cases) {
    SCOPED_TRACE(word);
    Calls calls;
    auto root = Tree(calls);
    // The switch must not be taken for the command, and the valid "version" behind the unknown
    // word must not save the line.
    const auto outcome = Exec(*root, {"--json", word, "version"});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.out, "");
    // A newline in the word has to appear escaped inside the quotes, so that row's expected text
    // is spelled out instead of joined from the raw word.
    const std::string shown = word == "x\ny" ? "\"x\\ny\"" : "\"" + word + "\"";
    EXPECT_EQ(outcome.err, "Error: unknown command " + shown + " for \"app\"" + block +
                               "\nRun 'app --help' for usage.\n");
    EXPECT_EQ(calls.command, "");
  }
}

// A word after a group that names none of its commands fails as at the root,
// with the group's path and the group's own commands as suggestions.
TEST(DispatchTest, UnknownCommandAfterAGroup) {
  struct Case {
    Args args;
    std::string word;
    std::string group;
    std::string block;
  };
  // Flag values are skipped when looking for the unknown word: after "flow -p x" it is "gti", not
  // "x". The last row shows that the unknown word wins over a later --help.
  const std::vector<Case> cases = {
      {{"flow", "stat"}, "stat", "app flow", "\n\nDid you mean this?\n\tstatus\n"},
      {{"flow", "-p", "x", "gti", "pull"}, "gti", "app flow", "\n\nDid you mean this?\n\tgit\n"},
      {{"auth", "whatever", "--json"}, "whatever", "app auth", ""},
      {{"auth", "renwe", "--help"}, "renwe", "app auth", "\n\nDid you mean this?\n\trenew\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Calls calls;
    auto root = Tree(calls);
    const auto outcome = Exec(*root, c.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: unknown command \"" + c.word + "\" for \"" + c.group + "\"" +
                               c.block + "\nRun '" + c.group + " --help' for usage.\n");
    EXPECT_EQ(calls.command, "");
  }
}

TEST(DispatchTest, SuggestsEveryCloseNameInAttachmentOrder) {
  Calls calls;
  Command root;
  root.use = "app";
  // All three names are close to "stat": "stop" differs in two letters, "start" has one more and
  // "status" begins with it. The expected list keeps the order of these calls, neither
  // alphabetical nor by closeness.
  root.AddCommand(MakeCommand("stop", "", "", clitest::Recording(calls)));
  root.AddCommand(MakeCommand("start", "", "", clitest::Recording(calls)));
  root.AddCommand(MakeCommand("status", "", "", clitest::Recording(calls)));
  const auto outcome = Exec(root, {"stat"});
  EXPECT_EQ(outcome.err,
            "Error: unknown command \"stat\" for \"app\"\n\nDid you mean this?\n"
            "\tstop\n\tstart\n\tstatus\n\nRun 'app --help' for usage.\n");
}

// Failures after the command is found: "Error:", the command's usage and an
// empty line on the error stream.
TEST(DispatchTest, FailuresPrintErrorAndUsage) {
  struct Case {
    Args args;
    std::string message;
    std::string usage_of;  // path of the command whose usage follows
  };
  // The usage printed is that of the command the line had reached, so "--nope" alone gives the
  // root's and "version -t" gives version's. Missing required flags share one message, and giving
  // -n leaves only "dir" in it. In the last row -h does not excuse the unknown flag behind it.
  const std::vector<Case> cases = {
      {{"--nope"}, "unknown flag: --nope", "app"},
      {{"version", "-t"}, "unknown shorthand flag: 't' in -t", "app version"},
      {{"--config"}, "flag needs an argument: --config", "app"},
      {{"version", "-c"}, "flag needs an argument: 'c' in -c", "app version"},
      {{"---x"}, "bad flag syntax: ---x", "app"},
      {{"version", "--=x"}, "bad flag syntax: --=x", "app version"},
      {{"version", "--json=maybe"},
       "invalid argument \"maybe\" for \"--json\" flag: parsing \"maybe\": invalid syntax",
       "app version"},
      {{"flow", "git"}, "required flag(s) \"dir\", \"name\" not set", "app flow git"},
      {{"flow", "git", "-n", "x"}, "required flag(s) \"dir\" not set", "app flow git"},
      {{"version", "-h", "--nope"}, "unknown flag: --nope", "app version"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    Calls calls;
    auto root = Tree(calls);
    const auto outcome = Exec(*root, c.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.out, "");
    // Finds the command two levels down at most: the first loop matches by prefix, so "app flow
    // git" picks flow, and the second wants the exact path. Assigning cmd inside the second loop
    // does not disturb it, because the range was bound to the group's children beforehand.
    const Command* cmd = root.get();
    for (const auto& child : root->Children()) {
      if (c.usage_of.starts_with(child->CommandPath())) cmd = child.get();
    }
    for (const auto& child : cmd->Children()) {
      if (c.usage_of == child->CommandPath()) cmd = child.get();
    }
    // Stops here if the path was not found; otherwise the usage of a different command would be
    // compared.
    ASSERT_EQ(cmd->CommandPath(), c.usage_of);
    EXPECT_EQ(outcome.err, "Error: " + c.message + "\n" + cmd->Usage() + "\n");
    EXPECT_EQ(calls.command, "");
  }
}

TEST(DispatchTest, RequiredFlagGivenEmptyCountsAsSet) {
  Calls calls;
  auto root = Tree(calls);
  // Both required flags get an empty value, one as a separate word and one after "=". What counts
  // is that they were given, and the empty word is used up as a value, leaving only "pull" as
  // positional.
  const auto outcome = Exec(*root, {"flow", "git", "pull", "--name", "", "-d="});
  EXPECT_TRUE(outcome.ok) << outcome.err;
  EXPECT_EQ(calls.command, "app flow git");
  EXPECT_EQ(calls.args, Args{"pull"});
}

TEST(DispatchTest, HandlerErrorShownAsIs) {
  Calls calls;
  auto root = Tree(calls);
  root->Children()[2]->handler = [](Command& cmd, const Args&) {
    cmd.Out() << "partial\n";
    return Status(Error("two\nlines"));
  };
  const auto outcome = Exec(*root, {"version"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.out, "partial\n");
  // The line break in the message is kept raw, unlike one in an unknown command's name, and what
  // the handler printed before failing stays on the output stream.
  EXPECT_EQ(outcome.err, "Error: two\nlines\n" + root->Children()[2]->Usage() + "\n");
}

// An error that asks for its own exit status is an outcome: the error line
// follows what the command printed, and no usage.
TEST(DispatchTest, OutcomeWithItsOwnStatusHasNoUsage) {
  for (const int status : {2, 3, 130, 143}) {
    SCOPED_TRACE(status);
    Calls calls;
    auto root = Tree(calls);
    root->Children()[2]->handler = [status](Command& cmd, const Args&) {
      cmd.Out() << "report\n";
      cmd.Err() << "nightly: FAILED\n";
      // The second argument is the exit status asked for; HandlerErrorShownAsIs leaves it out and
      // gets the usage.
      return Status(Error("1 flow failed", status));
    };
    const auto outcome = Exec(*root, {"version"});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.out, "report\n");
    EXPECT_EQ(outcome.err, "nightly: FAILED\nError: 1 flow failed\n");
  }
}

TEST(DispatchTest, BeforeHandlerHookIsInheritedAndSparesHelp) {
  Calls calls;
  auto root = Tree(calls);
  int hook_runs = 0;
  root->before_handler = [&](Command&) {
    ++hook_runs;
    return Status(Error("config broken"));
  };
  const Command& version = *root->Children()[2];

  auto outcome = Exec(*root, {"version"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err, "Error: config broken\n" + version.Usage() + "\n");
  EXPECT_EQ(calls.command, "");

  // Before the required-flag check, too.
  outcome = Exec(*root, {"flow", "git"});
  EXPECT_EQ(outcome.err.substr(0, 21), "Error: config broken\n");

  // Help still prints: groups, -h, the help command.
  for (const Args& args : {Args{}, Args{"auth"}, Args{"version", "-h"}, Args{"help", "version"}}) {
    outcome = Exec(*root, args);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(outcome.out.empty());
  }
  // Only the "version" and "flow git" runs reached the hook; the four help lines added nothing.
  EXPECT_EQ(hook_runs, 2);

  // The nearest hook wins.
  root->Children()[0]->before_handler = [](Command&) { return Ok(); };
  EXPECT_TRUE(Exec(*root, {"auth", "init"}).ok);
  EXPECT_EQ(calls.command, "app auth init");
}

TEST(DispatchTest, RunsTwiceOnOneTree) {
  Calls calls;
  auto root = Tree(calls);
  // A run leaves state in the tree, such as merged flags; anything added twice would make the
  // second help text differ from the first.
  const std::string first = Exec(*root, {}).out;
  EXPECT_EQ(Exec(*root, {}).out, first);
}

}  // namespace
}  // namespace platform::cli
