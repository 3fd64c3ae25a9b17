#include "platform/base/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(Redacted, HidesOnlyThePassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://u:pw@h/f", "https://u:[MASKED]@h/f"},
      {"https://u:p@w@h:1/f?q=a@b", "https://u:[MASKED]@h:1/f?q=a@b"},
      {"https://u@h/f", "https://u@h/f"},
      {"https://h/f?x=u:pw@y", "https://h/f?x=u:pw@y"},
      {"https://h#u:pw@y", "https://h#u:pw@y"},
      {"http://u:pw@h", "http://u:[MASKED]@h"},
      {"u:pw@h/f", "u:pw@h/f"},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(Redacted(url), want) << url;
}

}  // namespace
}  // namespace platform
