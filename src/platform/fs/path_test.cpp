/*
 * Checks the lexical path functions by tables of inputs and expected results, with no file system
 * involved. Each test loops over its rows and prints the call with its arguments on a mismatch,
 * since the line number alone would not tell which row failed. Rel has two tests, one for answers
 * and one for the pairs that have none.
 */
#include "platform/fs/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::fs {
namespace {

// Shared by the tables for functions of one argument; Join and Rel take two and declare their own
// row types.
struct Case {
  std::string in;
  std::string want;
};

// Dots count only when they are the whole element: "..a", "b.." and "..." are ordinary names.
// Surplus ".." elements stay in a relative path but vanish at the root.
TEST(PathTest, CleanIsLexicalAndShortest) {
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"./a", "a"},
      {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/b/../../..", ".."},
      {"../a/../..", "../.."},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/../../b", "/b"},
      {"..a/b..", "..a/b.."},
      {"a/.../b", "a/.../b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << "Clean(\"" << c.in << "\")";
  }
}

// A leading slash on the second argument does not make it replace the first: "a/" and "/b/" give
// "a/b".
TEST(PathTest, JoinSkipsEmptyElementsAndCleans) {
  struct JoinCase {
    std::string a, b, want;
  };
  const std::vector<JoinCase> cases = {
      {"", "", ""},         {"a", "", "a"},      {"", "b", "b"},           {"a", "b", "a/b"},
      {"a/", "/b/", "a/b"}, {"./a", "b", "a/b"}, {".", "b", "b"},          {"a/b", "../c", "a/c"},
      {"/", "b", "/b"},     {"a", "..", "."},    {"a", "../../b", "../b"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(Join(c.a, c.b), c.want) << "Join(\"" << c.a << "\", \"" << c.b << "\")";
  }
}

// Base ignores a trailing slash and Dir does not: for "a/b/" they give "b" and "a/b", so joining
// the two does not restore the path.
TEST(PathTest, BaseDirAndExt) {
  const std::vector<Case> base = {{"", "."},   {"/", "/"},     {"///", "/"},
                                  {"a", "a"},  {"a/b", "b"},   {"a/b/", "b"},
                                  {"/a", "a"}, {"a/b//", "b"}, {"./", "."}};
  for (const Case& c : base) EXPECT_EQ(Base(c.in), c.want) << "Base(\"" << c.in << "\")";

  const std::vector<Case> dir = {{"", "."},           {"a", "."},         {"/a", "/"},
                                 {"a/b", "a"},        {"a/b/", "a/b"},    {"/", "/"},
                                 {"a//b/./c", "a/b"}, {"./a/../b/c", "b"}};
  for (const Case& c : dir) EXPECT_EQ(Dir(c.in), c.want) << "Dir(\"" << c.in << "\")";

  // A name that starts with its only dot is all extension, a final dot gives ".", and letter case
  // is kept.
  const std::vector<Case> ext = {{"a.yaml.tmpl", ".tmpl"}, {"a", ""},          {".tmpl", ".tmpl"},
                                 {"a.TMPL", ".TMPL"},      {"a.b/c", ""},      {"a/b.", "."},
                                 {"a.tmplx", ".tmplx"},    {"dir.d/f.x", ".x"}};
  for (const Case& c : ext) EXPECT_EQ(Ext(c.in), c.want) << "Ext(\"" << c.in << "\")";

  EXPECT_TRUE(IsAbs("/a"));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs(""));
}

// The target may itself lie above the base's parent: from "a" to ".." nothing is shared, so one
// ".." leaves "a" and the target's own ".." follows, giving "../..".
TEST(PathTest, RelWorksOnCleanedPaths) {
  struct RelCase {
    std::string base, target, want;
  };
  const std::vector<RelCase> cases = {
      {"a", "a", "."},        {"a/", "./a", "."},
      {"a", "a/b/c", "b/c"},  {"./a/", "a/b", "b"},
      {".", "b", "b"},        {"", "b", "b"},
      {"a/b", "a/c", "../c"}, {"a/b/c", "a", "../.."},
      {"a", "b/c", "../b/c"}, {"/tmp/x", "/tmp/x/y/z", "y/z"},
      {"/", "/a", "a"},       {"/a/b", "/c", "../../c"},
      {"..", "../a", "a"},    {"../a", "../b", "../b"},
      {"a", "..", "../.."},
  };
  for (const RelCase& c : cases) {
    Result<std::string> rel = Rel(c.base, c.target);
    // This must be an ASSERT, as the next line reads the value.
    ASSERT_TRUE(rel.ok()) << "Rel(\"" << c.base << "\", \"" << c.target << "\")";
    EXPECT_EQ(*rel, c.want) << "Rel(\"" << c.base << "\", \"" << c.target << "\")";
  }
}

TEST(PathTest, RelFailsWhenNoLexicalAnswerExists) {
  struct RelCase {
    std::string base, target;
  };
  // The first two rows mix absolute and relative. In the last two the base has an unshared ".."
  // left: "../.." and "../a" share one "..", and the base's second one cannot be undone by name.
  const std::vector<RelCase> cases = {{"/a", "b"}, {"a", "/b"}, {"..", "a"}, {"../..", "../a"}};
  for (const RelCase& c : cases) {
    Result<std::string> rel = Rel(c.base, c.target);
    ASSERT_FALSE(rel.ok()) << "Rel(\"" << c.base << "\", \"" << c.target << "\")";
    // The message quotes the arguments as the caller gave them, not their cleaned forms.
    EXPECT_EQ(rel.error().message(), "Rel: can't make " + c.target + " relative to " + c.base);
  }
}

}  // namespace
}  // namespace platform::fs
