// JUnit XML reports, the file CI systems read to show results beside their
// tests (GitLab's junit artifacts, Jenkins' junit step): one <testsuites>
// root, a <testsuite> per suite with its counts, a <testcase> per case. A
// case that passed has no child element; one that failed carries <failure>,
// one that did not finish <skipped>.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::junit {

enum class Outcome { Passed, Failed, Skipped };

struct Case {
  std::string classname;
  std::string name;
  double seconds = 0;
  // Written as <property name= value=> in the order given.
  std::vector<std::pair<std::string, std::string>> properties;
  Outcome outcome = Outcome::Passed;
  // The failure's or skip's message attribute, and the failure's text.
  std::string message;
  std::string text;
};

struct Suite {
  std::string name;
  std::string timestamp;  // ISO 8601, as the readers expect
  std::vector<Case> cases;
};

// The whole document, XML declaration first. Every text is escaped; what XML
// 1.0 cannot carry (control characters other than tab, newline and carriage
// return, invalid UTF-8, U+FFFE and U+FFFF) is replaced by U+FFFD.
std::string Render(const std::vector<Suite>& suites);

// `text` escaped for use inside an element or a double-quoted attribute;
// in an attribute tab, newline and carriage return are written as character
// references, which attribute-value normalisation would otherwise fold.
std::string EscapeText(std::string_view text);
std::string EscapeAttribute(std::string_view text);

}  // namespace platform::junit
