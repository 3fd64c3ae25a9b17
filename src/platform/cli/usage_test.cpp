/*
 * Runs command trees through Exec and compares the whole printed text, so a changed blank, empty
 * line or sort order in Usage() or Help() fails here. Tests use the common tree from Tree(calls),
 * or build a root by hand where they need hidden entries, odd flags or a runnable parent. Handlers
 * note in Calls what ran, so it is declared before the tree and outlives it. Expected columns
 * follow from two rules: names are padded to at least 11 characters plus one blank, and flag texts
 * start three columns after the longest flag part of their own section.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/cli/command.h"
#include "platform/cli/test_tree.h"

namespace platform::cli {
namespace {

using clitest::Calls;
using clitest::Exec;
using clitest::Tree;

// The blank before the inner line break survives because Help() trims only the end of the
// description. The longest flag part, "-c, --config string" with its indent, has 21 characters, so
// flag texts start after 24.
TEST(UsageTest, RootHelp) {
  Calls calls;
  auto root = Tree(calls);
  const auto outcome = Exec(*root, {"--help"});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out,
            "app is a tool \n"
            "\tsecond line.\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  auth        Authenticate.\n"
            "  flow        Control flows\n"
            "  help        Help about any command\n"
            "  version     Print the version\n"
            "\n"
            "Flags:\n"
            "  -c, --config string   config file\n"
            "  -h, --help            help for app\n"
            "      --json            print json\n"
            "  -t, --toggle          toggle\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// The group is not runnable, so naming it alone prints its help and "[command]" is the sole use
// line. An alias equal to the name is printed again, since Usage() drops no duplicates.
TEST(UsageTest, GroupHelpShowsAliasesAndInheritedFlags) {
  Calls calls;
  auto root = Tree(calls);
  const auto outcome = Exec(*root, {"flow"});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.out,
            "Control flows\n"
            "\n"
            "Usage:\n"
            "  app flow [command]\n"
            "\n"
            "Aliases:\n"
            "  flow, flow\n"
            "\n"
            "Available Commands:\n"
            "  git         Run git\n"
            "  status      Get the status\n"
            "\n"
            "Flags:\n"
            "  -h, --help             help for flow\n"
            "  -p, --project string   project name (default \"default\")\n"
            "\n"
            "Global Flags:\n"
            "  -c, --config string   config file\n"
            "      --json            print json\n"
            "\n"
            "Use \"app flow [command] --help\" for more information about a command.\n");
}

// Widths are worked out per FlagUsages call: 19 + 3 = 22 columns for git's own flags, 22 + 3 = 25
// for the global ones, where --project is the longest.
TEST(UsageTest, LeafHelpColumnsPerSection) {
  Calls calls;
  auto root = Tree(calls);
  const auto outcome = Exec(*root, {"flow", "git", "-h"});
  EXPECT_TRUE(outcome.ok);
  // The help flag is served before the handler, so nothing is recorded although the command is
  // runnable.
  EXPECT_EQ(calls.command, "");
  EXPECT_EQ(outcome.out,
            "Run git\n"
            "\n"
            "Usage:\n"
            "  app flow git [flags]\n"
            "\n"
            "Flags:\n"
            "  -d, --dir string    directory\n"
            "  -h, --help          help for git\n"
            "  -n, --name string   project name\n"
            "\n"
            "Global Flags:\n"
            "  -c, --config string    config file\n"
            "      --json             print json\n"
            "  -p, --project string   project name (default \"default\")\n");
}

// Long names widen the name column; hidden commands and flags stay out of
// the lists; multi-line flag texts stay in their column.
TEST(UsageTest, PaddingHiddenEntriesAndOddFlags) {
  Calls calls;
  Command root;
  root.use = "app";
  // Trailing blanks and line feeds are trimmed, then Help() adds exactly one empty line before the
  // usage.
  root.long_description = "Long text.  \n\n";
  root.AddLocalFlag({.name = "secret", .kind = FlagKind::Switch, .usage = "x", .hidden = true});
  // The second line is indented by 24 columns, 21 for "--quoted string" with its indent plus 3,
  // and the default follows the last line.
  root.AddLocalFlag(
      {.name = "on", .kind = FlagKind::Switch, .usage = "first\nsecond", .default_value = "true"});
  root.AddLocalFlag({.name = "quoted", .usage = "q", .default_value = "a\"b"});
  // At 15 characters this name exceeds the minimum of 11, so "help" gets 11 blanks of padding and
  // one separator.
  root.AddCommand(
      MakeCommand("import-template", "Import templates", "", clitest::Recording(calls)));
  auto hidden = MakeCommand("completion", "Completion", "", clitest::Recording(calls));
  hidden->hidden = true;
  root.AddCommand(std::move(hidden));
  // With neither handler nor children this group is left out of the list, yet it can still be
  // named.
  auto empty_group = std::make_unique<Command>();
  empty_group->use = "empty";
  empty_group->short_description = "Nothing inside";
  root.AddCommand(std::move(empty_group));

  const auto outcome = Exec(root, {});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.out,
            "Long text.\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  help            Help about any command\n"
            "  import-template Import templates\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for app\n"
            "      --on              first\n"
            "                        second (default true)\n"
            "      --quoted string   q (default \"a\\\"b\")\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");

  // A hidden command is still selectable.
  EXPECT_TRUE(Exec(root, {"completion"}).ok);
  EXPECT_EQ(calls.command, "app completion");
  // A group with no subcommands prints its description alone.
  EXPECT_EQ(Exec(root, {"empty"}).out, "Nothing inside\n\n");
}

TEST(UsageTest, RunnableCommandWithSubcommands) {
  Calls calls;
  Command root;
  // UseLine finds "[flags]" already in the text and does not append it a second time.
  root.use = "app [flags] <file>";
  root.handler = clitest::Recording(calls);
  root.aliases = {"a1", "a2"};
  root.AddCommand(MakeCommand("sub", "A sub", "", clitest::Recording(calls)));
  // Without a description the output starts directly at "Usage:". A runnable parent gets both use
  // lines, its own first.
  EXPECT_EQ(Exec(root, {"-h"}).out,
            "Usage:\n"
            "  app [flags] <file>\n"
            "  app [command]\n"
            "\n"
            "Aliases:\n"
            "  app, a1, a2\n"
            "\n"
            "Available Commands:\n"
            "  help        Help about any command\n"
            "  sub         A sub\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

}  // namespace
}  // namespace platform::cli
