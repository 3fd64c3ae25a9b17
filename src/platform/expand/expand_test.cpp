/*
 * Runs Expand over a table of inputs and expected outputs with a map-backed lookup, where an
 * absent name and an empty value must both read as nothing, then runs ExpandEnv on one variable
 * set in the real environment.
 */
#include "platform/expand/expand.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace platform::expand {
namespace {

TEST(ExpandTest, References) {
  const std::map<std::string, std::string, std::less<>> vars = {
      {"HOST", "example.org"}, {"x_1", "one"}, {"$", "pid"},  {"1", "first"},
      {"?", "status"},         {"a b", "odd"}, {"EMPTY", ""},
  };
  const Lookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> lets find take the string_view as it is, with no std::string built for
    // the key.
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // A digit is a whole name by itself: "$12" looks up "1" and keeps the 2 as text, giving
  // "first2".
  const std::pair<const char*, const char*> cases[] = {
      {"no references", "no references"},
      {"https://$HOST/api", "https://example.org/api"},
      {"${HOST}:8080", "example.org:8080"},
      {"$x_1.$x_1x", "one."},  // the longest name: x_1x is unset
      {"[$UNSET][${UNSET}][$EMPTY]", "[][][]"},
      {"a$$b", "apidb"},
      {"${$}${?}$?", "pidstatusstatus"},
      {"$12", "first2"},
      {"${a b}", "odd"},
      {"a${}b", "ab"},
      {"a${HOST", "aHOST"},
      {"cost: 5$ or $%", "cost: 5$ or $%"},
      {"end$", "end$"},
      {"$", "$"},
      {"\\$HOST", "\\example.org"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Expand(in, lookup), want) << in;
}

TEST(ExpandTest, ProcessEnvironment) {
  setenv("VEDOREZ_EXPAND_TEST", "v", 1);
  EXPECT_EQ(ExpandEnv("<$VEDOREZ_EXPAND_TEST|${VEDOREZ_EXPAND_UNSET}>"), "<v|>");
  unsetenv("VEDOREZ_EXPAND_TEST");
}

}  // namespace
}  // namespace platform::expand
