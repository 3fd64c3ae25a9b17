#include "platform/base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::ascii {
namespace {

// Bytes next to the letter ranges and bytes past ASCII (a Latin-1 'É', the
// lead byte of UTF-8 'é') must come through case folding untouched.
TEST(Ascii, FoldsOnlyAsciiLetters) {
  const std::string text = "@AZ[`az{09\xc9\xc3\xa9";
  EXPECT_EQ(ToLower(text), "@az[`az{09\xc9\xc3\xa9");
  EXPECT_EQ(ToUpper(text), "@AZ[`AZ{09\xc9\xc3\xa9");
  EXPECT_EQ(ToLower(""), "");
}

TEST(Ascii, EqualFold) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"Bearer", "bEARER", true}, {"", "", true},          {"abc", "abcd", false},
      {"a@", "A`", false},        {"\xc9", "\xe9", false}, {"Z[", "z{", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// The bytes just outside each range, and bytes past ASCII (negative as char).
TEST(Ascii, ClassesStopAtTheirRanges) {
  for (const char c : std::string_view("/:@[`{\x80\xc9\xff")) {
    EXPECT_FALSE(IsAlnum(c)) << static_cast<int>(c);
  }
  for (const char c : std::string_view("09")) EXPECT_TRUE(IsDigit(c) && !IsAlpha(c)) << c;
  for (const char c : std::string_view("AZaz")) EXPECT_TRUE(IsAlpha(c) && !IsDigit(c)) << c;
}

TEST(Ascii, Trim) {
  struct Case {
    std::string_view text, chars, both, right;
  };
  const Case cases[] = {
      {" \t\n\v\f\ra b\r\f\v\n\t ", kSpace, "a b", " \t\n\v\f\ra b"},
      {" \t\n", kSpace, "", ""},
      {"", kSpace, "", ""},
      {"\xa0x\xa0", kSpace, "\xa0x\xa0", "\xa0x\xa0"},  // no space past ASCII
      {"\t\v x \f\n", " \t", "\v x \f\n", "\t\v x \f\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.chars), c.both) << c.text;
    EXPECT_EQ(TrimRight(c.text, c.chars), c.right) << c.text;
  }
}

}  // namespace
}  // namespace platform::ascii
