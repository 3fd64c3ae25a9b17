/*
 * Checks the UTF-8 helpers on byte sequences written out as escapes, mostly at the edges where one
 * length or range gives way to the next. Decoding is tested first against fixed tables, and the
 * encoding test then relies on it to read back what was written.
 */
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::utf8 {
namespace {

struct DecodeCase {
  std::string in;
  int32_t r;
  size_t width;
};

// The input is printed through PrintToString because many rows are not valid UTF-8 and would be
// unreadable in a failure message.
void ExpectRune(const Rune& got, const DecodeCase& want) {
  EXPECT_EQ(got.r, want.r) << testing::PrintToString(want.in);
  EXPECT_EQ(got.width, want.width) << testing::PrintToString(want.in);
}

TEST(Utf8Test, DecodeRuneTakesOneWellFormedSequence) {
  // Valid rows sit on the length boundaries, such as U+07FF in two bytes and U+0800 in three.
  // Invalid rows lie just beyond: E0 9F BF is an overlong U+07FF, and F4 90 80 80 would be
  // U+110000.
  const DecodeCase cases[] = {
      {"a", 'a', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc3\xa9rest", 0xE9, 2},
      // Invalid: kRuneError of width 1, so the caller moves one byte on.
      {"\x80", kRuneError, 1},
      {"\xbf\x80", kRuneError, 1},
      {"\xc0\x80", kRuneError, 1},
      {"\xc1\xbf", kRuneError, 1},
      {"\xe0\x9f\xbf", kRuneError, 1},
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},
      {"\xed\xa0\x80", kRuneError, 1},
      {"\xed\xbf\xbf", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},
      {"\xe2\x82x", kRuneError, 1},
      {"\xf0\x9f\x98", kRuneError, 1},
  };
  for (const auto& c : cases) ExpectRune(DecodeRune(c.in), c);
}

TEST(Utf8Test, DecodeLastRuneTakesTheSequenceThatEnds) {
  // With five continuation bytes the backward search stops at index 1, its limit, and only the
  // last byte is reported.
  const DecodeCase cases[] = {
      {"a", 'a', 1},
      {"x\xc3\xa9", 0xE9, 2},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"ab\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc3\xa9\x80", kRuneError, 1},  // a continuation too many
      {"\x80\x80\x80\x80\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},  // cut short
      {"a\xff", kRuneError, 1},
  };
  for (const auto& c : cases) ExpectRune(DecodeLastRune(c.in), c);
}

TEST(Utf8Test, AppendRuneEncodesValidCodePointsOnly) {
  for (const int32_t r :
       {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, kMaxRune}) {
    std::string out;
    AppendRune(out, r);
    const Rune back = DecodeRune(out);
    EXPECT_EQ(back.r, r);
    // The width must cover the whole output, so a surplus byte after a correct sequence fails too.
    EXPECT_EQ(back.width, out.size()) << r;
  }
  for (const int32_t r : {-1, 0xD800, 0xDFFF, kMaxRune + 1}) {
    std::string out;
    AppendRune(out, r);
    EXPECT_EQ(out, "\xef\xbf\xbd") << r;
  }
}

TEST(Utf8Test, CountAndValidityOfWholeStrings) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("caf\xc3\xa9 \xf0\x9f\x98\x80"), 6u);
  // The truncated E2 82 counts as two, because decoding resumes at 82 after the error at E2.
  EXPECT_EQ(RuneCount("a\xff\xe2\x82"), 4u);  // each invalid byte counts as one
  EXPECT_TRUE(Valid(""));
  EXPECT_TRUE(Valid("caf\xc3\xa9 \xef\xbf\xbd"));
  EXPECT_FALSE(Valid("caf\xc3"));
  EXPECT_FALSE(Valid("\xed\xa0\x80"));
}

TEST(Utf8Test, IsPrintRefusesControlsSpacesFormatAndPrivateUse) {
  // Several values border a refused range: 0x7E comes just before DEL, 0x0606 just after the
  // Arabic format characters and 0xE0080 just after the tags.
  for (const int32_t r : {0x20, 0x61, 0x7E, 0xA1, 0xE9, 0x0606, 0x4E2D, 0xFFFD, 0x1F600, 0xE0080}) {
    EXPECT_TRUE(IsPrint(r)) << std::hex << r;
  }
  for (const int32_t r :
       {-1,     0x00,   0x09,   0x7F,   0x85,    0xA0,    0xAD,    0x0600,   0x0605,      0x061C,
        0x06DD, 0x070F, 0x180E, 0x2000, 0x200B,  0x2028,  0x202F,  0x2060,   0x3000,      0xD800,
        0xE000, 0xFEFF, 0xFFFB, 0xFFFE, 0xE0000, 0xE007F, 0xF0000, kMaxRune, kMaxRune + 1}) {
    EXPECT_FALSE(IsPrint(r)) << std::hex << r;
  }
}

}  // namespace
}  // namespace platform::utf8
