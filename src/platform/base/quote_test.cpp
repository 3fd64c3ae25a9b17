#include "platform/base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace platform {
namespace {

TEST(QuoteTest, EscapesWhatDoesNotPrint) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"line\nbreak\ttab\rcr", R"("line\nbreak\ttab\rcr")"},
      {std::string("\a\b\f\v\0\x1b\x7f", 7), R"("\x07\x08\x0c\x0b\x00\x1b\x7f")"},
      // Printable UTF-8 stays, of every length, and so does an encoded U+FFFD.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      // Invalid bytes one by one: stray continuation, overlong, surrogate,
      // past U+10FFFF, cut short.
      {"\x80", R"("\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xe2\x82\"", R"("\xe2\x82\"")"},
      // C1 controls, other spaces, format characters, private use, tags.
      {"\xc2\x85\xc2\xa0\xc2\xad", R"("\u0085\u00a0\u00ad")"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xe3\x80\x80\xef\xbb\xbf", R"("\u200b\u2028\u3000\ufeff")"},
      {"\xd8\x80\xd8\x85\xd8\x9c\xdb\x9d\xdc\x8f\xe1\xa0\x8e",
       R"("\u0600\u0605\u061c\u06dd\u070f\u180e")"},
      {"\xee\x80\x80\xf3\xa0\x80\x81\xf3\xa0\x81\xbf\xf3\xb0\x80\x80",
       R"("\ue000\U000e0001\U000e007f\U000f0000")"},
      // Neighbours of those ranges print.
      {"\xd8\x86\xf3\xa0\x82\x80", "\"\xd8\x86\xf3\xa0\x82\x80\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

// The same escapes, without the quotes and leaving '"' and '\' alone.
TEST(QuoteTest, EscapeControlsKeepsWhatPrints) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain name-1.yaml", "plain name-1.yaml"},
      {"say \"hi\" \\o/", "say \"hi\" \\o/"},
      {"evil\x1b[31mred\nsecond\tline\r", R"(evil\x1b[31mred\nsecond\tline\r)"},
      {"\x9b"
       "2J \xc2\x9b"
       "2J \xe2\x80\xae",
       R"(\x9b2J \u009b2J \u202e)"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapeControls(in), want) << want;
}

// Each rule on its own, against the same text: the delimiter and '\', the
// named escapes, and what happens past ASCII (printable e-acute, non-printable
// U+0085, an invalid byte).
TEST(QuoteTest, EscapeRulesEachAxis) {
  const std::string text = "'\"\\\a\v\n\x01 \xc3\xa9\xc2\x85\xff";
  struct Case {
    EscapeRules rules;
    std::string want;
  };
  const Case cases[] = {
      {{}, "'\"\\\\x07\\x0b\\n\\x01 \xc3\xa9\\u0085\\xff"},
      {{.quote = '\''}, "\\'\"\\\\\\x07\\x0b\\n\\x01 \xc3\xa9\\u0085\\xff"},
      {{.named = NamedEscapes::kAll}, "'\"\\\\a\\v\\n\\x01 \xc3\xa9\\u0085\\xff"},
      {{.non_ascii = NonAscii::kKeep}, "'\"\\\\x07\\x0b\\n\\x01 \xc3\xa9\xc2\x85\\xff"},
      {{.non_ascii = NonAscii::kEscape}, "'\"\\\\x07\\x0b\\n\\x01 \\u00e9\\u0085\\xff"},
  };

  for (const Case& c : cases) {
    std::string out;
    AppendEscaped(out, text, c.rules);
    EXPECT_EQ(out, c.want);
  }
}

// Only the template language's literals refuse a byte order mark.
TEST(QuoteTest, CanBackquote) {
  struct Case {
    std::string text;
    bool allowed, refused;
  };
  const Case cases[] = {
      {"", true, true},
      {"tab\tand caf\xc3\xa9", true, true},
      {"bom\xef\xbb\xbf", true, false},
      {"back`quote", false, false},
      {"line\nbreak", false, false},
      {"del\x7f", false, false},
      {"bad\xff", false, false},
      {"cut\xef\xbb", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanBackquote(c.text, ByteOrderMark::kAllowed), c.allowed) << c.text;
    EXPECT_EQ(CanBackquote(c.text, ByteOrderMark::kRefused), c.refused) << c.text;
  }
}

// Each word reads back as itself in a POSIX shell: nothing splits it,
// expands it or substitutes a command in it.
TEST(QuoteTest, ShellWordReadsBackAsItself) {
  struct Case {
    std::string text;
    std::string word;
  };
  const Case cases[] = {
      {"prod", "prod"},
      {"/etc/nimb/vedorez.yml", "/etc/nimb/vedorez.yml"},
      {"", "''"},
      {"two words", "'two words'"},
      {"$(touch x)", "'$(touch x)'"},
      {"it's", "'it'\\''s'"},
      {"line\nbreak", "$'line\\nbreak'"},
      {"q'\n", "$'q\\'\\n'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellWord(c.text), c.word) << c.text;
}

}  // namespace
}  // namespace platform
