/*
 * Checks parseDuration and formatElapsed against tables of inputs and results. Accepted texts are
 * compared as exact nanosecond counts, rejected ones by their whole message, so a missing hint
 * fails as surely as an unwanted one. The formatting cases cover dropped fractions, omitted larger
 * units and negative times.
 */
#include "cmd/flow/duration.h"

#include <gtest/gtest.h>

namespace cmd::flow {
namespace {

using std::chrono::nanoseconds;

TEST(ParseDuration, NumbersWithUnits) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
  const Case cases[] = {
      {"0", 0},
      {"5s", 5'000'000'000},
      {"30m", 1'800'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"1.5s", 1'500'000'000},
      {".5m", 30'000'000'000},
      {"250ms", 250'000'000},
      {"5m3ms", 300'003'000'000},  // "ms" is not "m" followed by "s"
      {"7us", 7'000},
      {"7\xC2\xB5s", 7'000},
      {"9ns", 9},
      {"+2h", 7'200'000'000'000},
  };
  for (const Case& c : cases) {
    auto parsed = parseDuration(c.text);
    // Guards the dereference on the next line.
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(*parsed, nanoseconds(c.nanos)) << c.text;
  }
}

TEST(ParseDuration, RejectsOtherTextsWithAHintWhereItHelps) {
  const std::string unit = ": use a unit, such as 30s, 5m or 1h";
  const std::string longest = ": at most 720h (30 days)";
  // An empty second text expects the bare message. "1d" has a number with no known unit and gets
  // the hint, whereas "5sec" is read as 5s and then fails on "ec", where a number should start.
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"s", ""},
      {"-5s", ""},
      {"+", ""},
      {".s", ""},
      {"30", unit},
      {"1.5", unit},
      {"5m30", unit},
      {"5 s", unit},
      {"5sec", ""},
      {"1d", unit},
      {"1.s.", ""},
      {"720h0m1s", longest},
      {"2562047h", longest},
      {"9999999999h", longest},
      {"99999999999999999999999999999ns", longest},
  };
  for (const auto& [text, hint] : cases) {
    auto parsed = parseDuration(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message(), "invalid duration \"" + std::string(text) + "\"" + hint);
  }
  // The limit is inclusive: 720h passes, while 720h0m1s in the table above does not.
  auto longest_accepted = parseDuration("720h");
  ASSERT_TRUE(longest_accepted.ok());
  EXPECT_EQ(*longest_accepted, kLongestDuration);
}

TEST(FormatElapsed, WholeSecondsWithTheLargerUnitsOnlyWhenNeeded) {
  using std::chrono::milliseconds;
  // 130'000 ms are 130 seconds, hence 2m10s; a full hour keeps its zero minutes and seconds.
  const std::pair<milliseconds, const char*> cases[] = {
      {milliseconds(0), "0s"},
      {milliseconds(999), "0s"},
      {milliseconds(45'500), "45s"},
      {milliseconds(130'000), "2m10s"},
      {milliseconds(3'600'000), "1h0m0s"},
      {milliseconds(3'605'000), "1h0m5s"},
      {milliseconds(-5'000), "0s"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(formatElapsed(elapsed), text);
}

}  // namespace
}  // namespace cmd::flow
