/*
 * Exercises FlagSet through a real Command: flags are declared, MergeFlags puts them in the
 * command's set, Parse runs on a list of words, and the results are compared through the getters
 * and the bound variables. Each parsing case builds its own command, because Parse keeps flag
 * values from an earlier call. Error texts are compared in full, so a change of wording in the
 * parser or in the quoting breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cli/command.h"
#include "platform/cli/declare.h"

namespace platform::cli {
namespace {

// A flag set with a text flag, a long-only switch and a switch with a letter.
struct Fixture {
  Fixture() {
    cmd.use = "app";
    cmd.AddPersistentFlag({.name = "config", .shorthand = "c", .usage = "config file"});
    cmd.AddPersistentFlag(
        {.name = "json", .kind = FlagKind::Switch, .usage = "json", .bool_target = &json});
    cmd.AddLocalFlag(
        {.name = "toggle", .shorthand = "t", .kind = FlagKind::Switch, .usage = "toggle"});
    // Comes after the declarations, since Parse and the getters see only flags already in the set.
    cmd.MergeFlags();
  }
  FlagSet& flags() { return cmd.Flags(); }

  // Declared before cmd, so it is destroyed after the command whose flag holds its address.
  bool json = true;  // the declaration resets it to the default
  Command cmd;
};

TEST(FlagSetTest, DefaultsBeforeParsing) {
  Fixture f;
  FlagSet& flags = f.flags();
  EXPECT_FALSE(f.json);
  EXPECT_EQ(flags.GetString("config"), "");
  EXPECT_EQ(flags.GetString("json"), "false");
  EXPECT_FALSE(flags.Changed("config"));
  // Unknown names read as empty or false instead of failing.
  EXPECT_EQ(flags.GetString("nosuch"), "");
  EXPECT_FALSE(flags.GetBool("nosuch"));
}

TEST(FlagSetTest, AcceptedForms) {
  struct Case {
    Args words;
    std::string config;
    bool json;
    bool toggle;
    Args positional;
  };
  // Expected values are the state after the whole list: "--config x --config y" leaves "y", since
  // the second Set overwrites the first.
  const std::vector<Case> cases = {
      {{"--config", "x"}, "x", false, false, {}},
      {{"--config=x=y"}, "x=y", false, false, {}},
      {{"--config="}, "", false, false, {}},
      {{"-c", "x"}, "x", false, false, {}},
      {{"-cx"}, "x", false, false, {}},
      {{"-c=x"}, "x", false, false, {}},
      {{"--config", "--json"}, "--json", false, false, {}},  // a text flag takes any next word
      {{"--json"}, "", true, false, {}},
      {{"--json=false"}, "", false, false, {}},
      {{"-t"}, "", false, true, {}},
      {{"-t=0", "--json=T"}, "", true, false, {}},
      {{"-tc", "x"}, "x", false, true, {}},  // switches run into a text flag
      {{"-tcx"}, "x", false, true, {}},
      {{"a", "--json", "b", "-c", "x", "c"}, "x", true, false, {"a", "b", "c"}},
      {{"-", "", "a"}, "", false, false, {"-", "", "a"}},
      {{"a", "--", "--config", "-t"}, "", false, false, {"a", "--config", "-t"}},
      {{"--config", "x", "--config", "y"}, "y", false, false, {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    FlagSet& flags = f.flags();
    std::string words;
    // Brackets keep empty words visible in a failure trace: "-", "", "a" shows as [-][][a].
    for (const auto& w : c.words) words += "[" + w + "]";
    SCOPED_TRACE(words);
    Status status = flags.Parse(c.words);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(flags.GetString("config"), c.config);
    EXPECT_EQ(flags.GetBool("json"), c.json);
    // The bound variable must agree with the stored text that GetBool parses.
    EXPECT_EQ(f.json, c.json);
    EXPECT_EQ(flags.GetBool("toggle"), c.toggle);
    EXPECT_EQ(flags.Positional(), c.positional);
  }
}

TEST(FlagSetTest, Errors) {
  // Errors in a run of letters name what is left of it: "-tx" sets t, then fails at "x", so the
  // message says "in -x" and not "in -tx".
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-tx"}, "unknown shorthand flag: 'x' in -x"},
      {{"-t="}, "unknown shorthand flag: '=' in -="},
      {{"--config"}, "flag needs an argument: --config"},
      {{"a", "-c"}, "flag needs an argument: 'c' in -c"},
      {{"-tc"}, "flag needs an argument: 'c' in -c"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--json=maybe"},
       "invalid argument \"maybe\" for \"--json\" flag: parsing \"maybe\": invalid syntax"},
      {{"--json="}, "invalid argument \"\" for \"--json\" flag: parsing \"\": invalid syntax"},
      {{"-t=yes"},
       "invalid argument \"yes\" for \"-t, --toggle\" flag: parsing \"yes\": invalid syntax"},
      {{"-t=\x01\""},
       "invalid argument \"\\x01\\\"\" for \"-t, --toggle\" flag: parsing \"\\x01\\\"\": invalid "
       "syntax"},
  };
  for (const auto& [words, message] : cases) {
    Fixture f;
    Status status = f.flags().Parse(words);
    // Must stop the test here, before error() is read from a status that is ok.
    ASSERT_FALSE(status.ok()) << message;
    EXPECT_EQ(status.error().message(), message);
  }
}

// A handler's options see what parsing saw: the default until a value is
// given, and whether one was given even when it equals the default.
TEST(FlagSetTest, BoundOptionsFollowParsing) {
  // Each field starts at a value other than the declared default, so a binding that writes nothing
  // is noticed.
  struct Options {
    std::string interval = "stale";
    bool interval_given = true;
    bool wait = true;
  };
  struct Case {
    Args words;
    std::string interval;
    bool given;
    bool wait;
  };
  // In the last row "--interval=1s" follows "--" and is positional, so the interval stays "5s" and
  // `given` stays false.
  const std::vector<Case> cases = {
      {{}, "5s", false, false},
      {{"--interval", "5s"}, "5s", true, false},
      {{"--interval=9s", "--wait"}, "9s", true, true},
      {{"--wait=false", "--", "--interval=1s"}, "5s", false, false},
  };
  for (const Case& c : cases) {
    // Declared before cmd because the flags hold addresses of its fields.
    Options options;
    Command cmd;
    cmd.use = "app";
    cmd.AddLocalFlag(
        TextFlag("interval", "", "5s", "between looks", options.interval, &options.interval_given));
    cmd.AddLocalFlag(SwitchFlag("wait", "", "wait", options.wait));
    cmd.MergeFlags();
    ASSERT_TRUE(cmd.Flags().Parse(c.words).ok());
    EXPECT_EQ(options.interval, c.interval) << c.words.size();
    EXPECT_EQ(options.interval_given, c.given) << c.words.size();
    EXPECT_EQ(options.wait, c.wait) << c.words.size();
  }
}

TEST(ParseBoolTest, AcceptsExactlyTheTwelveSpellings) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    Result<bool> parsed = ParseBool(yes);
    ASSERT_TRUE(parsed.ok()) << yes;
    EXPECT_TRUE(*parsed) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    Result<bool> parsed = ParseBool(no);
    ASSERT_TRUE(parsed.ok()) << no;
    EXPECT_FALSE(*parsed) << no;
  }
  // Near misses such as mixed case or a leading blank must fail, not read as false.
  for (const char* bad : {"", "yes", "tRUE", "2", " true", "on"}) {
    EXPECT_FALSE(ParseBool(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace platform::cli
