/*
 * Checks the pure helpers behind the project commands: escaping of names, building and encoding
 * git commands, decoding and encoding project lists, telling URLs from local files, naming a
 * download and splitting credentials. These tests call the functions directly, with no session or
 * service. Most run through a table of inputs and expected results, and print the failing input,
 * so a new rule usually needs just a new row.
 */
#include "cmd/project/helper.h"

#include <gtest/gtest.h>

#include "cmd/project/handlers.h"

namespace cmd::project {
namespace {

// Spaces, "/" and non-ASCII bytes must pass unchanged. The "%23" row guards against treating a
// name as already escaped: it has to become "%2523".
TEST(ProjectPiece, EscapesOnlyWhatWouldNameAnotherProject) {
  const std::pair<std::string, std::string> cases[] = {
      {"p1", "p1"},         {"team/p2", "team/p2"}, {"a b", "a b"},   {"h#x", "h%23x"},
      {"q?x=1", "q%3Fx=1"}, {"50%", "50%25"},       {"%23", "%2523"}, {"", ""},
      {"ü", "ü"},
  };
  for (const auto& [name, piece] : cases) EXPECT_EQ(projectPiece(name), piece) << name;
}

// One row of the table below: either `error` is set and the other expectations are ignored, or it
// is empty and they are compared in full.
struct GitCase {
  Args args;
  std::string error;  // empty: success with `command` and `params`
  std::string command;
  std::map<std::string, std::string> params;
};

// The command word is matched without regard to case and sent in lower case, so "PULL" gives
// "pull". A pull takes its remote and branch only when both are given, and ignores operands after
// them; otherwise both defaults apply.
TEST(MakeGitCommand, ArgumentRules) {
  const std::map<std::string, std::string> defaults = {{"remote", "origin"},
                                                       {"remoteBranchName", "master"}};
  const std::vector<GitCase> cases = {
      {{}, "no git command provided", "", {}},
      {{"pull"}, "", "pull", defaults},
      {{"PULL"}, "", "pull", defaults},
      // A single operand is dropped.
      {{"pull", "upstream"}, "", "pull", defaults},
      // Operands are sent as typed: branch names and URIs are case-sensitive.
      {{"pull", "Upstream", "Dev"},
       "",
       "pull",
       {{"remote", "Upstream"}, {"remoteBranchName", "Dev"}}},
      {{"pull", "a", "b", "extra"}, "", "pull", {{"remote", "a"}, {"remoteBranchName", "b"}}},
      {{"Remote:Add", "origin", "https://Host/Org/Repo.git"},
       "",
       "remote:add",
       {{"name", "origin"}, {"uri", "https://Host/Org/Repo.git"}}},
      {{"remote:add", "origin"}, "usage: git remote:add origin <uri>", "", {}},
      {{"remote:add"}, "usage: git remote:add origin <uri>", "", {}},
      {{"push"}, "git push not supported", "", {}},
      {{"Push", "x", "y"}, "git push not supported", "", {}},
      {{"remote"}, "git remote not supported", "", {}},
  };
  for (const GitCase& c : cases) {
    // Names the arguments of the row in each failure reported until the end of this pass.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto got = makeGitCommand("p1", c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      // A failed result holds no command, so the checks below must not be reached for it.
      continue;
    }
    // Ends the test on an unexpected error, before `got` is dereferenced.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Project, "p1");
    EXPECT_EQ(got->Command, c.command);
    EXPECT_EQ(got->Params, c.params);
  }
}

TEST(EncodeGitCommand, FieldOrderSortedParamsAndEscaping) {
  auto pull = makeGitCommand("p1", {"pull"});
  ASSERT_TRUE(pull.ok());
  EXPECT_EQ(
      encodeGitCommand(*pull),
      R"({"project":"p1","command":"pull","params":{"remote":"origin","remoteBranchName":"master"}})");
  GitCommand add{"a<b>&\"c", "remote:add", {{"uri", "u"}, {"name", "n"}}};
  EXPECT_EQ(
      encodeGitCommand(add),
      R"({"project":"a\u003cb\u003e\u0026\"c","command":"remote:add","params":{"name":"n","uri":"u"}})");
}

// Byte order puts upper case first: "B" (0x42) comes before "a" (0x61). A null body, with or
// without white space around it, counts as no projects.
TEST(DecodeProjectNames, SortsByteOrderAndTreatsNullAsEmpty) {
  auto names = decodeProjectNames(R"(["b","a","B"])");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"B", "a", "b"}));
  for (const char* empty : {"[]", "null", " null\n"}) {
    auto none = decodeProjectNames(empty);
    ASSERT_TRUE(none.ok()) << empty;
    EXPECT_TRUE(none->empty()) << empty;
  }
}

// One wrong element rejects the whole list; the strings before it are not returned. Element
// numbers in the messages count from 0.
TEST(DecodeProjectNames, RejectsEverythingButAnArrayOfTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unexpected end of JSON input"},
      {R"(["a",)", "unexpected end of JSON input"},
      {R"({"name":["a"]})", "expected a JSON array, got object"},
      {"42", "expected a JSON array, got number"},
      {R"(["a",1])", "element 1 is number, not a string"},
      {R"(["a",null])", "element 1 is null, not a string"},
      {R"(["a",["b"]])", "element 1 is array, not a string"},
      {"true", "expected a JSON array, got boolean"},
      {R"(["a",false])", "element 1 is boolean, not a string"},
      {"[1] x", "invalid project list"},
      {"<html>", "invalid project list"},
  };
  for (const auto& [body, want] : cases) {
    auto got = decodeProjectNames(body);
    ASSERT_FALSE(got.ok()) << body;
    // Compared as a part of the message, since type errors carry the prefix "invalid project list:
    // " in front of the listed text.
    EXPECT_NE(got.error().message().find(want), std::string::npos)
        << body << " gave " << got.error().message();
  }
}

// An empty list is written as null, not as [].
TEST(EncodeProjectJson, EmptyListIsNull) {
  EXPECT_EQ(encodeProjectJson({}), R"({"name":null})");
  EXPECT_EQ(encodeProjectJson({"a", "b&c"}), R"({"name":["a","b\u0026c"]})");
}

// Only the lower-case prefixes with both slashes count as URLs; any other spelling in the list is
// taken as a local name.
TEST(IsURL, SchemeComparedExactly) {
  EXPECT_TRUE(isURL("http://h/f"));
  EXPECT_TRUE(isURL("https://h/f"));
  for (const char* local :
       {"HTTP://h/f", "Https://h/f", "ftp://h/f", "file:///f", "data.csv", "http:/h"}) {
    EXPECT_FALSE(isURL(local)) << local;
  }
}

// Query and fragment are cut before the last element is taken, so the "/" in "?token=abc/zz" does
// not matter. Decoding happens once and keeps malformed escapes: "100%25%zz" gives "100%%zz".
TEST(DownloadName, LastElementOfTheURL) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/a/data.csv", "data.csv"},
      {"http://h/a/dir/", "dir"},
      {"http://h/a/dir//", "dir"},
      {"http://h:8080", "h:8080"},
      // Neither the query nor the fragment names the file; the name is decoded.
      {"http://h/get?file=x.csv&v=1", "get"},
      {"https://b.example/a/b?token=abc/zz", "b"},
      {"https://b.example/d/r%C3%A9sum%C3%A9%20v2.pdf?X-Amz-Signature=s1g#p", "résumé v2.pdf"},
      {"http://h/dir/?x=1", "dir"},
      {"http://h:8080?x=1", "h:8080"},
      {"http://h/100%25%zz", "100%%zz"},
      // The user information never becomes part of a file name.
      {"https://u:pw@h", "h"},
      {"https://u:pw@h/f.txt", "f.txt"},
  };
  for (const auto& [url, want] : cases) {
    auto got = downloadName(url);
    ASSERT_TRUE(got.ok()) << url;
    EXPECT_EQ(*got, want) << url;
  }
  // The check has to apply to the decoded name: "%2E%2E" is "..", "a%2Fb" holds a slash and
  // "a%00b" a NUL byte.
  for (const char* bad :
       {"http://h/a/.", "http://h/a/..", "http://h/..//", "https://u:pw@h/.", "http://h/a/%2E%2E",
        "http://h/a%2Fb", "http://h/a%00b", "http://h/a/..?pw=1"}) {
    auto got = downloadName(bad);
    ASSERT_FALSE(got.ok()) << bad;
    // Neither the password nor the query value may show up in the error text.
    EXPECT_EQ(got.error().message().find("pw"), std::string::npos) << got.error().message();
  }
}

// Without a colon, or with nothing after it, the password is empty; a leading colon leaves the
// user empty.
TEST(SplitUser, CutsAtColons) {
  struct Case {
    std::string in, user, password;
  };
  for (const Case& c : std::vector<Case>{{"alice:pw", "alice", "pw"},
                                         {"alice", "alice", ""},
                                         {"alice:", "alice", ""},
                                         {":pw", "", "pw"},
                                         {"alice:p:w", "alice", "p"}}) {
    platform::http::BasicAuth auth = splitUser(c.in);
    EXPECT_EQ(auth.user, c.user) << c.in;
    EXPECT_EQ(auth.password.reveal(), c.password) << c.in;
  }
}

}  // namespace
}  // namespace cmd::project
