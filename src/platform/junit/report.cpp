/*
 * Builds the report by appending to one string: Render writes the root, each suite its start tag
 * and then its cases, each case its properties and outcome element. Attribute values and failure
 * text go through one escaper, which treats the two places differently only for double quotes,
 * tabs and newlines.
 */
#include "platform/junit/report.h"

#include <cstdio>

#include "platform/base/utf8.h"

namespace platform::junit {
namespace {

enum class Place { Text, Attribute };

// Takes a decoded code point, not a byte. The three whitespace controls must be let through before
// the test that refuses everything else below 0x20.
bool XmlCanCarry(int32_t r) {
  if (r == '\t' || r == '\n' || r == '\r') return true;
  if (r < 0x20) return false;
  return r != 0xFFFE && r != 0xFFFF;
}

std::string escape(std::string_view text, Place place) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    utf8::Rune rune = utf8::DecodeRune(text);
    text.remove_prefix(rune.width);
    int32_t r = rune.width == 1 && rune.r == utf8::kRuneError ? utf8::kRuneError : rune.r;
    if (!XmlCanCarry(r)) r = utf8::kRuneError;
    // Each continue goes on with the while loop, not the switch, so a replaced character never
    // reaches AppendRune as well.
    switch (r) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += place == Place::Attribute ? "&quot;" : "\"";
        continue;
      case '\t':
        out += place == Place::Attribute ? "&#9;" : "\t";
        continue;
      case '\n':
        out += place == Place::Attribute ? "&#10;" : "\n";
        continue;
      // A carriage return in text would be read back as a newline.
      case '\r':
        out += "&#13;";
        continue;
      default:
        utf8::AppendRune(out, r);
    }
  }
  return out;
}

// Fixed at three decimals, so 1.5 gives "1.500"; a negative duration is written as "0.000".
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
  return text;
}

struct Counts {
  size_t failures = 0;
  size_t skipped = 0;
  double seconds = 0;
};

// Sums the unrounded durations, so the total can differ from the sum of the printed times: three
// cases of 0.0004 s print 0.000 each but total 0.001.
Counts countsOf(const Suite& suite) {
  Counts counts;
  for (const Case& c : suite.cases) {
    if (c.outcome == Outcome::Failed) ++counts.failures;
    if (c.outcome == Outcome::Skipped) ++counts.skipped;
    counts.seconds += c.seconds;
  }
  return counts;
}

// Escapes the value but not the name. Callers pass raw values; one escaped beforehand would turn
// "&amp;" into "&amp;amp;".
void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += EscapeAttribute(value);
  out += '"';
}

void writeCase(std::string& out, const Case& c) {
  out += "    <testcase";
  attribute(out, "classname", c.classname);
  attribute(out, "name", c.name);
  attribute(out, "time", seconds(c.seconds));
  out += ">\n";
  if (!c.properties.empty()) {
    out += "      <properties>\n";
    for (const auto& [name, value] : c.properties) {
      out += "        <property";
      attribute(out, "name", name);
      attribute(out, "value", value);
      out += "/>\n";
    }
    out += "      </properties>\n";
  }
  // Only a failed case writes its text; a skipped one writes just the message, and a passed one
  // drops both.
  if (c.outcome == Outcome::Failed) {
    out += "      <failure";
    attribute(out, "message", c.message);
    out += ">";
    out += EscapeText(c.text);
    out += "</failure>\n";
  } else if (c.outcome == Outcome::Skipped) {
    out += "      <skipped";
    attribute(out, "message", c.message);
    out += "/>\n";
  }
  out += "    </testcase>\n";
}

// The counts are taken in a pass of their own because they stand in the start tag, ahead of the
// cases.
void writeSuite(std::string& out, const Suite& suite) {
  Counts counts = countsOf(suite);
  out += "  <testsuite";
  attribute(out, "name", suite.name);
  attribute(out, "tests", std::to_string(suite.cases.size()));
  attribute(out, "failures", std::to_string(counts.failures));
  // Outcome has no value for an error apart from a failure, so this count is constant.
  attribute(out, "errors", "0");
  attribute(out, "skipped", std::to_string(counts.skipped));
  attribute(out, "time", seconds(counts.seconds));
  attribute(out, "timestamp", suite.timestamp);
  out += ">\n";
  for (const Case& c : suite.cases) writeCase(out, c);
  out += "  </testsuite>\n";
}

}  // namespace

std::string EscapeText(std::string_view text) { return escape(text, Place::Text); }

std::string EscapeAttribute(std::string_view text) { return escape(text, Place::Attribute); }

std::string Render(const std::vector<Suite>& suites) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (const Suite& suite : suites) writeSuite(out, suite);
  out += "</testsuites>\n";
  return out;
}

}  // namespace platform::junit
