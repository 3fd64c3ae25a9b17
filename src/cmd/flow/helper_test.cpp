#include "cmd/flow/helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cmd::flow {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FlowIdentifier, HashesTheFlowPathByteForByte) {
  struct Case {
    const char* user;
    const char* project;
    const char* flow;
    const char* path;
    const char* id;
  };
  const Case cases[] = {
      {"u17", "default", "nightly", "u17/default/.flow/nightly",
       "ea441cae4b17d76ec895aabab4b01cde"},
      // Names are case-sensitive.
      {"u17", "default", "Nightly", "u17/default/.flow/Nightly",
       "4ac3d230a9cf12ba0b67d23fccb164b7"},
      // An empty project leaves its segment empty.
      {"u17", "", "nightly", "u17//.flow/nightly", "047628e75b095434722a5455c472f48b"},
      // Another project, another identifier.
      {"u17", "sales", "nightly", "u17/sales/.flow/nightly", "ccc5a0fab746b08e48c168854d6c2dda"},
      // A "/" in the flow name is hashed with the rest.
      {"u17", "default", "a/b", "u17/default/.flow/a/b", "52a61cf8064c2cc1f957e7879a8b0ef9"},
      // Blanks and non-ASCII characters go in as their bytes.
      {"u17", "my proj",
       "n\xC3\xA4"
       "chtlich",
       "u17/my proj/.flow/n\xC3\xA4"
       "chtlich",
       "12ec183d1713b7fa2a34e47ca7a732ec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = flowPath(c.user, c.project, c.flow);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(flowIDOf(path), c.id);
    EXPECT_EQ(flowIDFor(c.user, c.project, c.flow), c.id);
  }
}

TEST(DefinitionNames, QueriesTheNameOfEveryFlowElement) {
  struct Case {
    const char* body;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {R"({"flows":[{"name":"u/p/.flow/b"},{"id":1},{"name":"u/p/.flow/a","x":[1]}]})",
       {"u/p/.flow/b", "u/p/.flow/a"}},
      // Strings are decoded; other values give their compact JSON text.
      {R"({"flows":[{"name":"x\u0026y\/z"},{"name":7},{"name":null},{"name":{"a": [1, true]}}]})",
       {"x&y/z", "7", "null", R"({"a":[1,true]})"}},
      // Elements that are not objects contribute nothing.
      {R"({"flows":["u/p/.flow/a",3,null,[{"name":"u/p/.flow/b"}]]})", {}},
      // No usable "flows" array: nothing, and no failure.
      {R"({})", {}},
      {R"({"flows":null})", {}},
      {R"({"flows":{"name":"u/p/.flow/a"}})", {}},
      {R"([{"flows":[{"name":"u/p/.flow/a"}]}])", {}},
      {R"("flows")", {}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto names = definitionNames(c.body);
    ASSERT_TRUE(names.ok()) << names.error().message();
    EXPECT_EQ(*names, c.names);
  }
}

TEST(DefinitionNames, FailsWhenTheBodyIsNotJson) {
  auto empty = definitionNames("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "unexpected end of JSON input");

  EXPECT_EQ(definitionNames(R"({"flows":[)").error().message(), "unexpected end of JSON input");

  auto html = definitionNames("<html><body>Not here</body></html>");
  ASSERT_FALSE(html.ok());
  EXPECT_THAT(html.error().message(), ::testing::HasSubstr("parse error"));
}

TEST(FlowsOfProject, KeepsTheFourthSegmentOfTheProjectSortedByByte) {
  const std::vector<std::string> names = {
      "u1/p1/.flow/b",
      "u1/p1/.flow/a",
      "u1/p2/.flow/c",
      "u1/p1/.flow/B",
      "u9/p1/.flow/a",                  // same flow name twice: both kept
      "u1/p1/.flow/deep/er/still",      // extra segments ignored
      "u1/p1/.flow/\xC3\xA9t\xC3\xA9",  // non-ASCII sorts after ASCII
      "u1/P1/.flow/z",
      "u1/p1 /.flow/z",  // project compared exactly
  };
  EXPECT_THAT(flowsOfProject(names, "p1"),
              ElementsAre("B", "a", "a", "b", "deep", "\xC3\xA9t\xC3\xA9"));
  EXPECT_THAT(flowsOfProject(names, "p2"), ElementsAre("c"));
  EXPECT_THAT(flowsOfProject(names, "default"), IsEmpty());
}

TEST(FlowsOfProject, SkipsNamesOfOddShapes) {
  const std::vector<std::string> names = {"",      "p1",           "u1/p1",         "u1/p1/.flow",
                                          "/p1//", "u1/p1/.flow/", "u1/p1/.flow/ok"};
  // "/p1//" and "u1/p1/.flow/" have four segments, the last one empty.
  EXPECT_THAT(flowsOfProject(names, "p1"), ElementsAre("", "", "ok"));
}

}  // namespace
}  // namespace cmd::flow
