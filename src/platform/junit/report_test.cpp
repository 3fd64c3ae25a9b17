/*
 * Checks the escaping of single strings in both places, then the complete document for a suite
 * with one case of each outcome and for no suites. The documents are compared whole, so
 * indentation, attribute order and line breaks are part of what is fixed.
 */
#include "platform/junit/report.h"

#include <gtest/gtest.h>

namespace platform::junit {
namespace {

// Each input runs through both escapers. Only the rows with double quotes, tabs or newlines expect
// different results; a carriage return is a reference in both.
TEST(JunitEscapeTest, WhatXmlCannotCarryIsReplacedAndMarkupEscaped) {
  struct Case {
    std::string in, text, attribute;
  };
  // Length 9 carries the input past its embedded NUL. The expected text is split before "bell"
  // because the b would otherwise be read as another hex digit of \xBD. Bytes EF BF BE encode
  // U+FFFE, which is valid UTF-8 but still replaced.
  const Case cases[] = {
      {"a & b <c> \"d\"", "a &amp; b &lt;c&gt; \"d\"", "a &amp; b &lt;c&gt; &quot;d&quot;"},
      {"tab\there\nline", "tab\there\nline", "tab&#9;here&#10;line"},
      {"cr\r", "cr&#13;", "cr&#13;"},
      {std::string("nul\0bell\a", 9),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD",
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"},
      {"esc\x1b[31m", "esc\xEF\xBF\xBD[31m", "esc\xEF\xBF\xBD[31m"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
      {"non-char \xEF\xBF\xBE", "non-char \xEF\xBF\xBD", "non-char \xEF\xBF\xBD"},
      {"é ✓ 𝄞", "é ✓ 𝄞", "é ✓ 𝄞"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeText(c.in), c.text) << c.in;
    EXPECT_EQ(EscapeAttribute(c.in), c.attribute) << c.in;
  }
}

TEST(JunitRenderTest, SuitesCountTheirCasesAndEachOutcomeHasItsElement) {
  // The durations are exact in binary, so their sum 1.5 + 2.25 + 0.125 prints as 3.875 with no
  // rounding. The last case has no properties and so must have no <properties> element.
  Suite suite{"p1", "2026-12-18T05:00:00Z", {}};
  suite.cases.push_back({"p1", "ok", 1.5, {{"run", "r1"}}, Outcome::Passed, "", ""});
  suite.cases.push_back(
      {"p1", "bad", 2.25, {{"run", "r2"}}, Outcome::Failed, "FAILED", "t1 FAILED job"});
  suite.cases.push_back({"p1", "late", 0.125, {}, Outcome::Skipped, "still running: time-out", ""});
  EXPECT_EQ(Render({suite}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites>\n"
            "  <testsuite name=\"p1\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" "
            "time=\"3.875\" timestamp=\"2026-12-18T05:00:00Z\">\n"
            "    <testcase classname=\"p1\" name=\"ok\" time=\"1.500\">\n"
            "      <properties>\n"
            "        <property name=\"run\" value=\"r1\"/>\n"
            "      </properties>\n"
            "    </testcase>\n"
            "    <testcase classname=\"p1\" name=\"bad\" time=\"2.250\">\n"
            "      <properties>\n"
            "        <property name=\"run\" value=\"r2\"/>\n"
            "      </properties>\n"
            "      <failure message=\"FAILED\">t1 FAILED job</failure>\n"
            "    </testcase>\n"
            "    <testcase classname=\"p1\" name=\"late\" time=\"0.125\">\n"
            "      <skipped message=\"still running: time-out\"/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

// The root keeps separate start and end tags even with nothing between them.
TEST(JunitRenderTest, NoSuitesIsAnEmptyRoot) {
  EXPECT_EQ(Render({}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n</testsuites>\n");
}

}  // namespace
}  // namespace platform::junit
