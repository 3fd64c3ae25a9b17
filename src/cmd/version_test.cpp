/*
 * Checks the plain, JSON and literal forms of the build record on hand-made values, then the stamp
 * of the real build and the command itself. The expected output of the command test comes from
 * Written, so that test shows only which form is chosen; the exact text is pinned by the tests
 * before it.
 */
#include "cmd/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "platform/cli/declare.h"

namespace cmd {
namespace {

// A failed write is recorded with EXPECT_TRUE because a fatal ASSERT_TRUE needs a function
// returning void.
std::string Written(const BuildInfo& info, bool json) {
  std::ostringstream out;
  EXPECT_TRUE(writeBuildInfo(out, info, json).ok());
  return out.str();
}

TEST(VersionTest, PlainAndJsonForms) {
  const BuildInfo info{"0.1.3", "0a1b2c3", "2021-04-19T20:55:31+0000", "linux-amd64", "builder"};
  EXPECT_EQ(Written(info, false),
            "Version: 0.1.3\nCommit: 0a1b2c3\nDate: 2021-04-19T20:55:31+0000\n"
            "OsArch: linux-amd64\nBuildBy: builder\n");
  EXPECT_EQ(Written(info, true),
            "{\"version\":\"0.1.3\",\"commit\":\"0a1b2c3\",\"date\":\"2021-04-19T20:55:31+0000\","
            "\"osarch\":\"linux-amd64\",\"buildby\":\"builder\"}\n");
}

TEST(VersionTest, EmptyValuesLeftOutOfJsonOnly) {
  EXPECT_EQ(Written(BuildInfo{}, true), "{}\n");
  EXPECT_EQ(Written(BuildInfo{}, false), "Version: \nCommit: \nDate: \nOsArch: \nBuildBy: \n");
  // The empty Commit sits between two filled fields, so a comma left behind by a skipped field
  // would show.
  const BuildInfo some{"0.1.3", "", "d", "", ""};
  EXPECT_EQ(Written(some, true), "{\"version\":\"0.1.3\",\"date\":\"d\"}\n");
}

TEST(VersionTest, HtmlCharactersEscapedInJsonOnly) {
  const BuildInfo info{"1", "", "", "", "a&b<c>\"d"};
  EXPECT_EQ(Written(info, true),
            "{\"version\":\"1\",\"buildby\":\"a\\u0026b\\u003cc\\u003e\\\"d\"}\n");
  EXPECT_EQ(Written(info, false), "Version: 1\nCommit: \nDate: \nOsArch: \nBuildBy: a&b<c>\"d\n");
}

TEST(VersionTest, DescribesTheRecordAsALiteral) {
  EXPECT_EQ(DescribeBuildInfo({"0.1.3", "0a1b2c3", "d", "linux-amd64", "a\"b"}),
            "BuildInfo{Version:\"0.1.3\", Commit:\"0a1b2c3\", Date:\"d\", OsArch:\"linux-amd64\", "
            "BuildBy:\"a\\\"b\"}");
}

TEST(VersionTest, StampOfThisBuild) {
  const BuildInfo info = CurrentBuildInfo();
  // Pinned to the release number, so a new release has to change this line too.
  EXPECT_EQ(info.Version, "0.1.3");
  // The closing ? admits an empty commit; otherwise it must be exactly seven lowercase hex digits.
  EXPECT_TRUE(std::regex_match(info.Commit, std::regex("([0-9a-f]{7})?"))) << info.Commit;
  EXPECT_TRUE(std::regex_match(info.Date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0000)")))
      << info.Date;
  EXPECT_TRUE(std::regex_match(info.OsArch, std::regex("[a-z0-9]+-[a-z0-9_]+"))) << info.OsArch;
  // The pattern above would accept this spelling, since its second part allows an underscore, so
  // it is ruled out by name.
  EXPECT_NE(info.OsArch, "linux-x86_64");
}

TEST(VersionTest, CommandReadsTheJsonSwitch) {
  platform::cli::Command root;
  root.use = "app";
  // Starts as true, so the first run also shows that a command line without --json gives the plain
  // form whatever the variable held before.
  bool json_flag = true;
  root.AddPersistentFlag(platform::cli::SwitchFlag("json", "", "", json_flag));
  root.AddCommand(NewVersionCommand(json_flag));
  std::ostringstream plain, json, err;
  ASSERT_TRUE(platform::cli::Execute(root, {"version", "extra"}, plain, err).ok());
  ASSERT_TRUE(platform::cli::Execute(root, {"--json", "version"}, json, err).ok());
  EXPECT_EQ(plain.str(), Written(CurrentBuildInfo(), false));
  EXPECT_EQ(json.str(), Written(CurrentBuildInfo(), true));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace cmd
