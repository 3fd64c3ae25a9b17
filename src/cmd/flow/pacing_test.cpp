/*
 * Pins down the pacing checks by their exact error texts, since those are what the user sees. The
 * interval cases run through one table that pairs a flag with a setting; the time-out and switch
 * checks are short enough to be spelled out. Errors that come from the duration parser are checked
 * only for being errors, not for their wording.
 */
#include "cmd/flow/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cmd::flow {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PacingTest, IntervalIsRefusedBelowTheShortest) {
  struct Case {
    std::string interval;
    std::string min_interval;  // VEDOREZ_MIN_INTERVAL as the run read it
    std::string error;         // "" when accepted
  };
  // The floor itself is accepted ("1s" against 1s). A valid setting moves it either way: "100ms"
  // lets 200ms through, and "3s" refuses 2s, which the default would take.
  const std::vector<Case> cases = {
      {"5s", "", ""},
      {"1s", "", ""},
      {"999ms", "", "--interval must be at least 1s"},
      {"200ms", "100ms", ""},
      {"50ms", "100ms", "--interval must be at least 100ms"},
      {"2s", "3s", "--interval must be at least 3s"},
      // A setting that is no duration longer than zero leaves the 1s floor.
      {"500ms", "soon", "--interval must be at least 1s"},
      {"500ms", "0s", "--interval must be at least 1s"},
      {"500ms", "-1s", "--interval must be at least 1s"},
  };
  for (const Case& c : cases) {
    auto interval = intervalFlag(c.interval, c.min_interval);
    // Names the case in a failure, as the assertions below are shared by the whole table.
    SCOPED_TRACE(c.interval + " with " + c.min_interval);
    if (c.error.empty()) {
      ASSERT_TRUE(interval.ok()) << interval.error().message();
    } else {
      ASSERT_FALSE(interval.ok());
      EXPECT_EQ(interval.error().message(), c.error);
    }
  }
  // Parts of a second survive, as the result is counted in nanoseconds.
  EXPECT_EQ(*intervalFlag("1500ms", ""), milliseconds(1500));
  EXPECT_FALSE(intervalFlag("often", "").ok());
}

TEST(PacingTest, TimeoutCountsOnlyWhenGivenAndLongerThanZero) {
  // Empty text does not parse, so getting none here shows that the text is ignored when the flag
  // is absent.
  EXPECT_EQ(*timeoutFlag("", false), std::nullopt);
  EXPECT_EQ(*timeoutFlag("0s", false), std::nullopt);  // the default is not a time-out
  EXPECT_EQ(*timeoutFlag("30s", true), seconds(30));
  EXPECT_EQ(timeoutFlag("0s", true).error().message(), "--timeout must be longer than zero");
  // The same empty text is an error once the flag is given.
  EXPECT_FALSE(timeoutFlag("", true).ok());
}

TEST(PacingTest, FlagsGivenWithoutTheirSwitchAreRefusedFirstNamedFirst) {
  EXPECT_TRUE(onlyWith({"wait", true}, {{"timeout", true}, {"interval", true}}).ok());
  EXPECT_TRUE(onlyWith({"wait", false}, {{"timeout", false}, {"interval", false}}).ok());
  EXPECT_EQ(onlyWith({"wait", false}, {{"timeout", false}, {"interval", true}}).error().message(),
            "--interval can only be used with --wait");
  // Both flags are misused here; timeout is named because it comes first in the list.
  EXPECT_EQ(onlyWith({"wait", false}, {{"timeout", true}, {"interval", true}}).error().message(),
            "--timeout can only be used with --wait");
}

}  // namespace
}  // namespace cmd::flow
