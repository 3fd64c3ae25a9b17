#include "platform/cli/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace platform::cli {
namespace {

TEST(QuoteTest, Renderings) {
  EXPECT_EQ(Quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(Quote("\n\t\x01\x7f"), R"("\n\t\x01\x7f")");
  EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");  // valid UTF-8 stays
  EXPECT_EQ(Quote("\xff\xc3"), R"("\xff\xc3")");
  EXPECT_EQ(QuoteChar('t'), "'t'");
  EXPECT_EQ(QuoteChar('\''), R"('\'')");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\n'), R"('\n')");
  EXPECT_EQ(QuoteChar(0xe9), "'\xc3\xa9'");
  EXPECT_EQ(BackquoteList({"nosuch"}), "[`nosuch`]");
  EXPECT_EQ(BackquoteList({"a", "b c", "x`y", "\n"}), "[`a` `b c` \"x`y\" \"\\n\"]");
}

// Only bytes that start no well-formed sequence are escaped, each on its own;
// the rest of a broken sequence is judged afresh.
TEST(QuoteTest, InvalidUtf8BytesOneByOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // an encoded U+FFFD is text
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xe2\x82z", R"("\xe2\x82z")"},                // truncated
      {"\xe2\xe2\x82\xac", "\"\\xe2\xe2\x82\xac\""},  // truncated, then a whole euro sign
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

TEST(QuoteTest, BackquoteListQuotesWordsThatAreNotValidUtf8) {
  EXPECT_EQ(BackquoteList({"caf\xc3\xa9", "\xef\xbf\xbd", "a\tb", "\xed\xa0\x80", "x\xff"}),
            "[`caf\xc3\xa9` `\xef\xbf\xbd` `a\tb` \"\\xed\\xa0\\x80\" \"x\\xff\"]");
}

}  // namespace
}  // namespace platform::cli
