#include "cmd/rest/http_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/env.h"

namespace cmd::rest {
namespace {

TEST(HttpSettingsTest, FromTheEnvironment) {
  testsupport::ScopedEnv env;
  struct Case {
    std::optional<std::string> retries, stall, parallel;
    int want_retries, want_stall, want_parallel;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 3, 60, 0},
      {"0", "0", "1", 0, 0, 1},
      {"7", "5", "65", 7, 5, 64},
      {"-1", "x", "0", 3, 60, 0},
      {"", "1.5", "2x", 3, 60, 0},
  };
  for (const Case& c : cases) {
    env.Set("VEDOREZ_HTTP_RETRIES", c.retries);
    env.Set("VEDOREZ_HTTP_STALL_SECONDS", c.stall);
    env.Set("VEDOREZ_HTTP_PARALLEL", c.parallel);
    HttpSettings s = HttpSettings::FromEnvironment();
    EXPECT_EQ(s.retry.retries, c.want_retries) << c.retries.value_or("unset");
    EXPECT_EQ(s.retry.stall_seconds, c.want_stall) << c.stall.value_or("unset");
    // 0: the defaults, 8 connections and 100 in flight.
    const Parallel want =
        c.want_parallel == 0 ? Parallel{} : Parallel{c.want_parallel, c.want_parallel};
    EXPECT_EQ(s.parallel.connections, want.connections) << c.parallel.value_or("unset");
    EXPECT_EQ(s.parallel.in_flight, want.in_flight) << c.parallel.value_or("unset");
  }
}

}  // namespace
}  // namespace cmd::rest
