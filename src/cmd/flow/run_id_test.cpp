#include "cmd/flow/run_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cmd::flow {
namespace {

TEST(CheckRunID, TakesOneUnreservedPathSegment) {
  for (const std::string& word : std::vector<std::string>{
           "run-0123456789abcdef01234567", "a", "RUN_1.2~x", "..a", std::string(200, 'f')}) {
    EXPECT_TRUE(checkRunID(word).ok()) << word;
  }
}

// Each of these would change the request's path, add a query or a
// fragment, or is no ID at all; refused with the word shown quoted.
TEST(CheckRunID, RefusesWhatWouldNotStayOnePathSegment) {
  struct Case {
    std::string word;
    std::string message;
  };
  const Case cases[] = {
      {"", R"(not a run ID: "")"},
      {".", R"(not a run ID: ".")"},
      {"..", R"(not a run ID: "..")"},
      {"run/../../users/current", R"(not a run ID: "run/../../users/current")"},
      {"run-1?x=1", R"(not a run ID: "run-1?x=1")"},
      {"run-1#f", R"(not a run ID: "run-1#f")"},
      {"run 1", R"(not a run ID: "run 1")"},
      {"run-1\n", R"(not a run ID: "run-1\n")"},
      {"run%2F1", R"(not a run ID: "run%2F1")"},
      {"r\xc3\xa9", "not a run ID: \"r\xc3\xa9\""},
      {std::string(201, 'f'), "not a run ID: \"" + std::string(201, 'f') + "\""},
  };
  for (const Case& c : cases) {
    platform::Status checked = checkRunID(c.word);
    ASSERT_FALSE(checked.ok()) << c.word;
    EXPECT_EQ(checked.error().message(), c.message);
  }
}

}  // namespace
}  // namespace cmd::flow
