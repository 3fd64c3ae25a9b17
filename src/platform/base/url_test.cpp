/*
 * Runs Redacted over a table of URLs and expected texts, each row settling where a password or
 * query starts and stops.
 */
#include "platform/base/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(Redacted, HidesThePasswordAndTheQuery) {
  // The password runs to the last '@' before the path, so "p@w" is masked whole; a ':' or '@'
  // after '?' or '#' marks no user information.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://u:pw@h/f", "https://u:[MASKED]@h/f"},
      {"https://u:p@w@h:1/f?q=a@b", "https://u:[MASKED]@h:1/f?[MASKED]"},
      {"https://u@h/f", "https://u@h/f"},
      {"https://h/f?x=u:pw@y", "https://h/f?[MASKED]"},
      {"https://h/f?token=t0k#part", "https://h/f?[MASKED]#part"},
      {"https://h?token=t0k", "https://h?[MASKED]"},
      {"https://h/f?", "https://h/f?"},
      {"https://h#u:pw@y?x", "https://h#u:pw@y?x"},
      {"http://u:pw@h", "http://u:[MASKED]@h"},
      {"u:pw@h/f", "u:pw@h/f"},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(Redacted(url), want) << url;
}

}  // namespace
}  // namespace platform
