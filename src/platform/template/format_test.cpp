/*
 * Checks the printf verbs, flags and error forms through Sprintf, then Sprint, Sprintln and the
 * quoting helpers directly. Most tests are tables: one format joins several verbs with '|', and
 * its arguments and the expected text are listed in the same order. Because a format uses its
 * arguments from left to right, adding a verb in the middle means adding its argument at the same
 * place.
 */
#include "platform/template/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/template/quote.h"

namespace platform::tmpl::internal {
namespace {

using List = Value::List;
using Map = Value::Map;

struct Case {
  const char* format;
  std::vector<Value> args;
  const char* want;
};

// The trace puts the format into a failure message, which otherwise would not show which row
// broke.
void ExpectFormats(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Sprintf(c.format, c.args), c.want);
  }
}

// Width and precision of %s count characters: "%.2s" keeps the two characters of "h\xC3\xA9",
// three bytes. For %x precision counts input bytes, so "%.1x" of "hi" is 68. The '0' flag pads
// texts with blanks, and %#q falls back to double quotes when the text holds a backquote.
TEST(FormatTest, TextVerbs) {
  ExpectFormats({
      {"%s|%v|%5s|%-5s|%.2s|%5.1s|%05s",
       {"ab", "ab", "ab", "ab", "h\xC3\xA9llo", "abc", "ab"},
       "ab|ab|   ab|ab   |h\xC3\xA9|    a|   ab"},
      {"%q|%+q|%#q|%#q",
       {"a\"b\n\x01\xC3\xA9\xFF", "\xC3\xA9", "x", "x`y"},
       "\"a\\\"b\\n\\x01\xC3\xA9\\xff\"|\"\\u00e9\"|`x`|\"x`y\""},
      {"%x|%X|% x|%#x|%# x|%.1x|%6x|%-6x|%06x|%06q",
       {"hi", "hi", "abc", "ab", "ab", "hi", "a", "a", "a", "a"},
       "6869|6869|61 62 63|0x6162|0x61 0x62|68|    61|61    |    61|   \"a\""},
      {"%d|%t|%c", {"s", "s", "s"}, "%!d(string=s)|%!t(string=s)|%!c(string=s)"},
      {"%%|100%%", {}, "%|100%"},
  });
}

// A precision switches zero padding off, so "%05.3d" of 7 is "  007", while in "%+05d" the sign
// counts towards the width. Zero with precision 0 prints no digit at all. The smallest int64_t is
// written as a subtraction because its magnitude does not fit the type.
TEST(FormatTest, IntegerVerbs) {
  ExpectFormats({
      {"%d|%5d|%-5d|%05d|%+d|% d|%+05d|%.3d|%8.3d|%05.3d",
       {42, 42, 42, -42, 5, 5, 5, 7, 7, 7},
       "42|   42|42   |-0042|+5| 5|+0005|007|     007|  007"},
      {"%x|%X|%#x|%#X|%o|%#o|%O|%b|%#b|%x",
       {255, 255, 255, 255, 8, 8, 8, 5, 5, -255},
       "ff|FF|0xff|0XFF|10|010|0o10|101|0b101|-ff"},
      {"%c|%c|%q|%+q|%U|%#U|%#U|%c",
       {65, 0x263A, 97, 0xE9, 0x1F600, 0x41, 1, -1},
       "A|\xE2\x98\xBA|'a'|'\\u00e9'|U+1F600|U+0041 'A'|U+0001|\xEF\xBF\xBD"},
      {"%.0d|%5.0d|%v", {0, 0, int64_t{-9223372036854775807 - 1}}, "|     |-9223372036854775808"},
      {"%s|%f|%t|%e", {1, 1, 1, 1}, "%!s(int=1)|%!f(int=1)|%!t(int=1)|%!e(int=1)"},
  });
}

// 2.5 and 3.5 under "%.0f" give 2 and 4, since exact ties go to the even digit. '#' keeps the
// point and the trailing zeros, and infinities are padded with blanks even under '0'.
TEST(FormatTest, FloatVerbs) {
  const double inf = std::numeric_limits<double>::infinity();
  ExpectFormats({
      {"%v|%v|%v|%v|%v|%v|%v",
       {3.0, 1.5, 100000.0, 1000000.0, 1e21, 0.0001, 1e-5},
       "3|1.5|100000|1e+06|1e+21|0.0001|1e-05"},
      {"%f|%.2f|%8.3f|%-8.2f|%08.3f|%+.1f|%.0f|%.0f",
       {3.14159, 3.14159, 3.14159, 2.5, -3.14159, 2.0, 2.5, 3.5},
       "3.141590|3.14|   3.142|2.50    |-003.142|+2.0|2|4"},
      {"%e|%E|%.2e|%g|%G|%.3g|%.3g|%g",
       {1234.5678, 1e-10, 0.0, 1e100, 1e-7, 1234567.0, 100.0, 0.0},
       "1.234568e+03|1.000000E-10|0.00e+00|1e+100|1E-07|1.23e+06|100|0"},
      {"%#g|%#.3g|%#.0f|%#e", {1.0, 2.0, 3.0, 1.0}, "1.00000|2.00|3.|1.000000e+00"},
      {"%x|%X|%.3x|%b",
       {1.5, -2.75, 3.14159, 1.0},
       "0x1.8p+00|-0X1.6P+01|0x1.922p+01|4503599627370496p-52"},
      {"%v|%v|%5.1f|%+v|%f|%05v",
       {-0.0, inf, -inf, inf, std::nan(""), -inf},
       "-0|+Inf| -Inf|+Inf|NaN| -Inf"},
      {"%d|%s|%t", {1.5, 1.5, 1.5}, "%!d(float64=1.5)|%!s(float64=1.5)|%!t(float64=1.5)"},
  });
}

// A verb and its width apply to each element, so one list can mix good values and inline errors. A
// nil inside a list prints as <nil> under %d, where a lone nil gives the error form.
TEST(FormatTest, OtherKindsAndComposites) {
  const Value rec = Value::MakeRecord("main.T", {{"A", "x"}, {"B", 2}, {"C", Value()}});
  const Value list(List{1, "a", Value()});
  // Given out of order on purpose of the check: the expected texts have "a" before "b".
  const Value map(Map{{"b", 2}, {"a", "x"}});
  ExpectFormats({
      {"%t|%v|%5t|%-6v|%d",
       {true, false, true, false, true},
       "true|false| true|false |%!d(bool=true)"},
      {"%v|%d|%s|%T", {Value(), Value(), Value(), Value()}, "<nil>|%!d(<nil>)|%!s(<nil>)|<nil>"},
      {"%v|%d|%s|%x",
       {list, list, list, list},
       "[1 a <nil>]|[1 %!d(string=a) <nil>]|[%!s(int=1) a <nil>]|[1 61 <nil>]"},
      {"%v|%d", {map, map}, "map[a:x b:2]|map[%!d(string=a):%!d(string=x) %!d(string=b):2]"},
      {"%v|%+v|%#v",
       {rec, rec, rec},
       "{x 2 <nil>}|{A:x B:2 C:<nil>}|main.T{A:\"x\", B:2, C:interface {}(nil)}"},
      {"%#v|%#v|%#v|%#v",
       {list, map, "s", 1.0},
       "[]interface {}{1, \"a\", interface {}(nil)}|"
       "map[string]interface {}{\"a\":\"x\", \"b\":2}|\"s\"|1"},
      {"%T|%T|%T|%T|%T|%T|%T",
       {list, map, rec, "s", 1, 1.5, true},
       "[]interface {}|map[string]interface {}|main.T|string|int|float64|bool"},
      {"%5d|%-3v", {list, list}, "[    1 %!d(string=    a) <nil>]|[1   a   <nil>]"},
  });
}

// In "%99999999d" the number passes the limit after seven digits, so the eighth is refused and the
// rest of the format is dropped. That leaves the argument unused, hence both NOVERB and EXTRA.
TEST(FormatTest, ArgumentErrorsAndIndexes) {
  ExpectFormats({
      {"%d %d", {1}, "1 %!d(MISSING)"},
      {"%d", {1, "a", Value(), 2.5}, "1%!(EXTRA string=a, <nil>, float64=2.5)"},
      {"no verbs", {1}, "no verbs%!(EXTRA int=1)"},
      {"%", {}, "%!(NOVERB)"},
      {"%-", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%!", {}, "%!!(MISSING)"},
      {"%z|%p", {1, "a"}, "%!z(int=1)|%!p(string=a)"},
      {"%5z", {"ab"}, "%!z(string=   ab)"},  // the flags still apply to the shown value
      {"%*d|%-*d|%.*f", {4, 7, 3, 7, 1, 2.25}, "   7|7  |2.2"},
      {"%*d", {"x", 7}, "%!(BADWIDTH)7"},
      {"%.*d", {"x", 7}, "%!(BADPREC)7"},
      {"%[2]d %[1]d|%[2]*[1]d", {1, 3}, "3 1|  1"},
      {"%[3]d|%[0]d|%[x]d", {1}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      {"%[1]d", {1, 2}, "1"},                            // no EXTRA once arguments were indexed
      {"%99999999d", {1}, "%!(NOVERB)%!(EXTRA int=1)"},  // width too large
  });
}

TEST(FormatTest, PrintAndPrintln) {
  // Mixes neighbours so that Sprint shows both cases: a blank between 1 and 2, none between "b"
  // and 3.
  const std::vector<Value> args = {1, 2, "a", "b", 3, Value(), 1.5};
  EXPECT_EQ(Sprint(args), "1 2ab3 <nil> 1.5");
  EXPECT_EQ(Sprintln(args), "1 2 a b 3 <nil> 1.5\n");
  EXPECT_EQ(Sprint(std::vector<Value>{}), "");
  EXPECT_EQ(Sprintln(std::vector<Value>{}), "\n");
}

TEST(FormatTest, QuoteAndRuneNames) {
  // Printable characters stay as they are, while the no-break space U+00A0 and the line separator
  // U+2028 must come out escaped.
  EXPECT_EQ(Quote("tab\there \"q\" \\ \x7F \xC2\xA0 \xF0\x9F\x98\x80 \xE2\x80\xA8"),
            "\"tab\\there \\\"q\\\" \\\\ \\x7f \\u00a0 \xF0\x9F\x98\x80 \\u2028\"");
  EXPECT_EQ(FormatRuneU('#'), "U+0023 '#'");
  // A character that cannot be printed gets its code alone, padded to four hex digits.
  EXPECT_EQ(FormatRuneU(0x7F), "U+007F");
  EXPECT_EQ(FormatRuneU(0x20AC), "U+20AC '\xE2\x82\xAC'");
}

}  // namespace
}  // namespace platform::tmpl::internal
