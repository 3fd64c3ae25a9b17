/*
 * Sets the three VEDOREZ_HTTP variables, calls HttpSettings::FromEnvironment and compares the
 * numbers it returns and the warnings it logs. The table counts warnings for each case; the part
 * after the loop checks their full wording.
 */
#include "cmd/rest/http_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd/rest/testing.h"
#include "platform/base/quote.h"
#include "tests/support/env.h"

namespace cmd::rest {
namespace {

TEST(HttpSettingsTest, FromTheEnvironment) {
  testsupport::ScopedEnv env;
  struct Case {
    std::optional<std::string> retries, stall, parallel;
    int want_retries, want_stall, want_parallel;
    int warnings;  // one for each value that cannot be read
  };
  // 65 is capped at 64 without a warning. In the last row the empty text counts as unset, so two
  // warnings remain: parsing "1.5" and "2x" stops after the first digit, short of the end.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 3, 60, 0, 0},
      {"0", "0", "1", 0, 0, 1, 0},
      {"7", "5", "65", 7, 5, 64, 0},
      {"-1", "x", "0", 3, 60, 0, 3},
      {"", "1.5", "2x", 3, 60, 0, 2},
  };
  for (const Case& c : cases) {
    // Each round sets all three variables, so no value carries over from the case before.
    env.Set("VEDOREZ_HTTP_RETRIES", c.retries);
    env.Set("VEDOREZ_HTTP_STALL_SECONDS", c.stall);
    env.Set("VEDOREZ_HTTP_PARALLEL", c.parallel);
    testing::LogCapture log;
    HttpSettings s = HttpSettings::FromEnvironment();
    const std::string warned = log.Text();
    int warnings = 0;
    // Searching on from one past the last hit counts each warning once.
    for (size_t at = warned.find("ignoring VEDOREZ_"); at != std::string::npos;
         at = warned.find("ignoring VEDOREZ_", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings) << warned;
    EXPECT_EQ(s.retry.retries, c.want_retries) << c.retries.value_or("unset");
    EXPECT_EQ(s.retry.stall_seconds, c.want_stall) << c.stall.value_or("unset");
    // 0: the defaults, 8 connections and 100 in flight.
    const Parallel want =
        c.want_parallel == 0 ? Parallel{} : Parallel{c.want_parallel, c.want_parallel};
    EXPECT_EQ(s.parallel.connections, want.connections) << c.parallel.value_or("unset");
    EXPECT_EQ(s.parallel.in_flight, want.in_flight) << c.parallel.value_or("unset");
  }
  env.Set("VEDOREZ_HTTP_PARALLEL", "\x1b[2J");
  env.Set("VEDOREZ_HTTP_RETRIES", "-1");
  testing::LogCapture log;
  HttpSettings::FromEnvironment();
  // The log holds the message as a quoted string, so the expected text is quoted once more; the
  // quotes inside it thus gain a backslash.
  EXPECT_THAT(log.Text(), ::testing::HasSubstr(platform::Quote(
                              "ignoring VEDOREZ_HTTP_RETRIES=\"-1\": not a whole number of at "
                              "least 0; using 3")));
  // This warning names no number because the variable stands for two defaults, 8 connections and
  // 100 in flight.
  EXPECT_THAT(log.Text(), ::testing::HasSubstr(platform::Quote(
                              "ignoring VEDOREZ_HTTP_PARALLEL=\"\\x1b[2J\": not a whole number "
                              "of at least 1; using the default")));
}

}  // namespace
}  // namespace cmd::rest
