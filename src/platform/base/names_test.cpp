#include "platform/base/names.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

namespace platform {
namespace {

// On a terminal the escaped form is unambiguous: a control character and the
// two characters that spell its escape never read the same.
TEST(NamesTest, TerminalFormEscapesControlsAndDoublesBackslashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"tab\tx", R"(tab\tx)"},
      {R"(tab\tx)", R"(tab\\tx)"},
      {"\\", R"(\\)"},
      {"a\\\\b\\", R"(a\\\\b\\)"},
      {"esc\x1b[31m", R"(esc\x1b[31m)"},
      {"line\xe2\x80\xa8sep", R"(line\u2028sep)"},
      {"bad\xff\\x", R"(bad\xff\\x)"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(EscapeForTerminal(name), shown) << name;
  }
  EXPECT_NE(EscapeForTerminal("tab\tx"), EscapeForTerminal(R"(tab\tx)"));
}

TEST(NamesTest, StreamsShowNamesAsStoredUnlessMarkedAsATerminal) {
  const std::string name = "tab\tx\\y\n";
  std::ostringstream out;
  EXPECT_FALSE(IsMarkedTerminal(out));
  EXPECT_EQ(NameFor(out, name), name);
  MarkTerminal(out, true);
  EXPECT_EQ(NameFor(out, name), R"(tab\tx\\y\n)");
  MarkTerminal(out, false);
  EXPECT_EQ(NameFor(out, name), name);
  std::ostringstream other;
  EXPECT_EQ(NameFor(other, name), name);
}

}  // namespace
}  // namespace platform
