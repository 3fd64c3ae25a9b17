/*
 * Checks completion against the program's real command tree, from the parsing of words up to the
 * printed answer. Some tests call Complete directly and compare what it offers or asks for; others
 * run the completion command through Execute and compare its status and both output streams. The
 * scripts are only searched for key lines, not run in a shell. RunBounded is tested apart from the
 * tree, with small child functions that write to a descriptor, fail or overstay their limit.
 */
#include "cmd/completion/completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "cmd/root.h"
#include "platform/cli/command.h"

namespace cmd::completion {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A failure shows up twice: as the bare message in the status and, after "Error: ", in err.
struct Ran {
  platform::Status status;
  std::string out;
  std::string err;
};

// The program's own tree, with help and the help flags attached as a run
// attaches them.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRootCommand(run_);
    // The result is dropped, as only the effect on the tree matters. Tests that pass root_
    // straight to Complete never go through Execute, and without this run the "help", "--help" and
    // "-h" they expect would be missing.
    Run({"completion", "__complete", "--", ""});
  }

  // The streams are new for each call but the tree is shared, so a test with several runs also
  // relies on one run leaving nothing behind that alters the next.
  Ran Run(const platform::cli::Args& args) {
    std::ostringstream out, err;
    platform::Status status = platform::cli::Execute(*root_, args, out, err);
    return {status, out.str(), err.str()};
  }

  // Declared before root_, so that it is destroyed after the tree built from it. The contexts test
  // changes it after SetUp, so the commands have to read it when they run.
  rest::Run run_;
  std::unique_ptr<platform::cli::Command> root_;
};

// The last word is the one being completed, "" when nothing of it is typed yet; the words before
// it only decide which command is reached.
struct WordsCase {
  std::vector<std::string> words;
  std::vector<std::string> expected;
};

TEST_F(CompletionTest, OffersSubcommandsAndFlagsOfTheCommandReached) {
  // In {"--json", "flow", "st"} the switch is passed over, "flow" is entered and "st" narrows its
  // subcommands to three. In {"-c", "x.yml", "auth", ""} the flag takes "x.yml" as its value, so
  // "auth" is the command. An unknown flag such as "--bogus" is skipped without a value, while an
  // unknown command ends the offers. A single "-" brings short and long flags, "--" the long ones
  // alone.
  const WordsCase cases[] = {
      {{""}, {"auth", "config", "flow", "project", "version", "help"}},
      {{"pro"}, {"project"}},
      {{"com"}, {}},  // the hidden command is never offered
      {{"project", "import"}, {"import", "import-template"}},
      {{"--json", "flow", "st"}, {"start", "status", "stop"}},
      {{"-c", "x.yml", "auth", ""}, {"init", "renew", "status", "logout"}},
      {{"flow", "-h", "s"}, {"start", "status", "stop"}},  // a switch takes no value
      {{"--bogus", "fl"}, {"flow"}},
      {{"nosuch", ""}, {}},
      {{"help", ""}, {"auth", "config", "flow", "project", "version", "help"}},
      {{"help", "project", "c"}, {"clear", "create"}},
      {{"help", "nosuch", ""}, {}},
      {{"-"}, {"--config", "-c", "--context", "--help", "-h", "--json", "--toggle", "-t"}},
      {{"version", "--"}, {"--config", "--context", "--help", "--json"}},
      {{"flow", "list", "--p"}, {"--project"}},
      {{"project", "git", "-"},
       {"--config", "-c", "--context", "--help", "-h", "--json", "--name", "-n"}},
      {{"project", "delete", "--", "-"}, {}},  // after "--" every word is positional
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // The order counts too: subcommands are expected in a fixed order, and a short flag directly
    // after its long form.
    EXPECT_THAT(Complete(*root_, c.words, {}).words, ElementsAreArray(c.expected));
  }
}

struct WantCase {
  std::vector<std::string> words;
  ServiceNames names;
  ShellFallback fallback;
  // The project whose flows are wanted: "default" without a project flag, otherwise the value of
  // the last one given.
  std::string project;
  // The "--flag=" part of the last word, kept apart from the value: "--project=sa" gives the
  // prefix "--project=" and leaves "sa" in typed.
  std::string prefix;
  std::string typed;
};

TEST_F(CompletionTest, AsksForNamesFilesOrDirectoriesWhereTheCommandTakesThem) {
  using N = ServiceNames;
  using F = ShellFallback;
  // The project is read from each spelling of the flag: "-psales" gives "sales", "-p=q1" gives
  // "q1", and "--project x -p y" gives "y". Position matters as well: "project delete" goes on
  // asking for projects after the first name, whereas "project import" stops once it has "p1".
  const WantCase cases[] = {
      {{"project", "delete", "a", "b"}, N::Projects, F::None, "", "", "b"},
      {{"project", "import", ""}, N::Projects, F::None, "", "", ""},
      {{"project", "import", "p1", ""}, N::None, F::None, "", "", ""},  // exactly one name
      {{"project", "create", ""}, N::None, F::None, "", "", ""},        // a new name
      {{"project", "delete", "--", "-x"}, N::Projects, F::None, "", "", "-x"},
      {{"project", "git", "--name", "s"}, N::Projects, F::None, "", "", "s"},
      {{"project", "git", "-n", ""}, N::Projects, F::None, "", "", ""},
      {{"project", "git", "pull", ""}, N::None, F::None, "", "", ""},
      {{"flow", "-p", ""}, N::Projects, F::None, "", "", ""},
      {{"flow", "status", "--project=sa"}, N::Projects, F::None, "", "--project=", "sa"},
      {{"flow", "status", ""}, N::Flows, F::None, "default", "", ""},
      {{"flow", "-psales", "start", "a", ""}, N::Flows, F::None, "sales", "", ""},
      {{"flow", "stop", "-p=q1", "n"}, N::Flows, F::None, "q1", "", "n"},
      {{"flow", "stop", "--project", "x", "-p", "y", ""}, N::Flows, F::None, "y", "", ""},
      {{"flow", "getrun", ""}, N::Flows, F::None, "default", "", ""},
      {{"flow", "getrun", "a", ""}, N::None, F::None, "", "", ""},
      {{"flow", "tasks", "-p", "sales", "n"}, N::Flows, F::None, "sales", "", "n"},
      {{"flow", "wait", "-p", "sales", "a", "w"}, N::Flows, F::None, "sales", "", "w"},
      {{"flow", "wait", "--run", "run-1", ""}, N::None, F::None, "", "", ""},  // run IDs
      {{"flow", "list", ""}, N::None, F::None, "", "", ""},
      {{"--config", ""}, N::None, F::Files, "", "", ""},
      {{"flow", "-c", "v"}, N::None, F::Files, "", "", "v"},
      {{"project", "upload", "p", "--file", ""}, N::None, F::Files, "", "", ""},
      {{"project", "import", "-d", "sr"}, N::None, F::Dirs, "", "", "sr"},
      {{"project", "import-template", "--dir=x"}, N::None, F::Dirs, "", "--dir=", "x"},
      {{"project", "import-template", "--var", ""}, N::None, F::None, "", "", ""},
      {{"project", "upload", "p", "-u", ""}, N::None, F::None, "", "", ""},
  };
  for (const WantCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Completion got = Complete(*root_, c.words, {});
    EXPECT_EQ(got.names, c.names);
    EXPECT_EQ(got.fallback, c.fallback);
    // The project only matters when flows are asked for; the other rows leave it empty without
    // claiming anything about it.
    if (c.names == N::Flows) {
      EXPECT_EQ(got.project, c.project);
    }
    EXPECT_EQ(got.prefix, c.prefix);
    EXPECT_EQ(got.typed, c.typed);
    // Complete only says which names are needed; fetching them is a later step, so no candidates
    // may be present yet.
    EXPECT_THAT(got.words, IsEmpty());
  }
}

// The output is compared byte for byte because the shell scripts take the first line as the
// directive and the rest as candidates.
TEST_F(CompletionTest, HelperPrintsTheDirectiveThenOneCandidateALine) {
  const Ran subcommands = Run({"completion", "__complete", "--", "flow", "s"});
  EXPECT_TRUE(subcommands.status.ok());
  EXPECT_EQ(subcommands.out, ":words\nstart\nstatus\nstop\n");
  EXPECT_EQ(subcommands.err, "");

  // No configured client, so no token in the cache: no names, no failure.
  const Ran names = Run({"completion", "__complete", "--", "project", "delete", ""});
  // A lookup that cannot be made must stay quiet: the run succeeds and prints the bare directive,
  // so pressing Tab offers nothing instead of an error.
  EXPECT_TRUE(names.status.ok());
  EXPECT_EQ(names.out, ":words\n");

  EXPECT_EQ(Run({"completion", "__complete", "--", "--config", ""}).out, ":files\n");
  EXPECT_EQ(Run({"completion", "__complete", "--", "project", "import", "--dir", ""}).out,
            ":dirs\n");
  EXPECT_EQ(Run({"completion", "__complete", "--", "flow", "wait", "--junit", ""}).out, ":files\n");
  // Without "--" the words are read the same way, flags aside.
  EXPECT_EQ(Run({"completion", "__complete", "version", ""}).out, ":words\n");
}

TEST_F(CompletionTest, OffersTheContextsOfTheRunsConfiguration) {
  run_.settings.source.context.known = {"default", "prod", "staging"};
  EXPECT_EQ(Run({"completion", "__complete", "--", "--context", ""}).out,
            ":words\ndefault\nprod\nstaging\n");
  // The candidate carries the typed "--context=" in front. The bash and zsh scripts cut it off
  // again, while fish needs it to replace the whole token.
  EXPECT_EQ(Run({"completion", "__complete", "--", "flow", "--context=st"}).out,
            ":words\n--context=staging\n");
}

TEST_F(CompletionTest, PrintsTheScriptOfEachShellAndRefusesOthers) {
  const struct {
    std::string shell;
    std::string marker;
  } scripts[] = {
      {"bash", "complete -F __vedorez_complete vedorez"},
      {"zsh", "#compdef vedorez"},
      {"fish", "complete -c vedorez -f -a '(__vedorez_complete)'"},
  };
  for (const auto& script : scripts) {
    const Ran ran = Run({"completion", script.shell});
    EXPECT_TRUE(ran.status.ok()) << script.shell;
    EXPECT_THAT(ran.out, HasSubstr(script.marker));
    // Each script has to pass "--" before the words; otherwise a typed "--json" would be read as a
    // flag of the completion command itself.
    EXPECT_THAT(ran.out, HasSubstr("completion __complete --"));
  }

  const Ran tcsh = Run({"completion", "tcsh"});
  ASSERT_FALSE(tcsh.status.ok());
  EXPECT_EQ(tcsh.status.error().message(), "unsupported shell \"tcsh\": use bash, zsh or fish");
  EXPECT_THAT(tcsh.err, HasSubstr("Error: unsupported shell \"tcsh\""));
  // A missing shell name is refused with its own message, not the one for an unsupported shell.
  const Ran none = Run({"completion"});
  ASSERT_FALSE(none.status.ok());
  EXPECT_EQ(none.status.error().message(), "must specify ONE shell: bash, zsh or fish");
}

TEST_F(CompletionTest, StaysOutOfHelpAndSuggestions) {
  const Ran help = Run({"--help"});
  EXPECT_THAT(help.out, Not(HasSubstr("completion")));
  // One letter short of the real name, so it would be the natural suggestion if the command were
  // not hidden.
  const Ran typo = Run({"completio"});
  EXPECT_FALSE(typo.status.ok());
  EXPECT_THAT(typo.err, Not(HasSubstr("\tcompletion")));
  // Its own help is there for whoever asks.
  EXPECT_THAT(Run({"completion", "--help"}).out, HasSubstr("source <(vedorez completion bash)"));
}

TEST(RunBoundedTest, HandsBackTheLinesTheChildWrote) {
  auto lines = RunBounded(
      [](int fd) {
        // An empty line in the middle and a last line without a newline: both have to come back as
        // lines of their own.
        const std::string text = "alpha\nbeta gamma\n\nlast";
        // A short write is reported as the child's failure, so it cannot pass for a fault in
        // splitting the lines.
        return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   ? platform::Ok()
                   : platform::Status(platform::Error("short write"));
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  EXPECT_THAT(*lines, ElementsAre("alpha", "beta gamma", "", "last"));
}

TEST(RunBoundedTest, FailsWhenTheChildFailsOrOverstaysAndKillsIt) {
  // The child writes a complete line before failing; its error must still win over the output
  // already received.
  auto failed = RunBounded(
      [](int fd) {
        (void)::write(fd, "partial\n", 8);
        return platform::Status(platform::Error("lookup failed"));
      },
      std::chrono::seconds(20));
  EXPECT_FALSE(failed.ok());

  // The child sleeps 30 s under a limit of 200 ms. Waiting for it to end would take longer than
  // the 20 s allowed below, and the gap leaves ample room for a slow machine. The steady clock
  // keeps changes of the system time out of the measurement.
  const auto start = std::chrono::steady_clock::now();
  auto slow = RunBounded(
      [](int fd) {
        (void)::write(fd, "early\n", 6);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return platform::Ok();
      },
      std::chrono::milliseconds(200));
  EXPECT_FALSE(slow.ok());
  // Killed at the limit, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace cmd::completion
