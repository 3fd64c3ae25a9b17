/*
 * Checks the text formatting on fixed values and the bar's redraws without a terminal or real
 * waiting. The fixture hands the bar a sink that collects each write and a clock that reads now_,
 * so a test moves now_, calls Update or Finish, and compares the collected strings, padding and
 * line break included.
 */
#include "platform/progress/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::progress {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::ElementsAre;

TEST(ProgressFormat, Bytes) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // 1048575 is 1023.999 KiB, which moves up a unit and rounds to 1.0 MiB rather than 1024.0 KiB.
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KiB"},
                        Case{1536, "1.5 KiB"}, Case{1048575, "1.0 MiB"},
                        Case{3 * kThreshold, "3.0 MiB"}, Case{uint64_t{5} << 30, "5.0 GiB"}}) {
    EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
  }
}

TEST(ProgressFormat, Durations) {
  EXPECT_EQ(FormatDuration(0), "0s");
  EXPECT_EQ(FormatDuration(59), "59s");
  EXPECT_EQ(FormatDuration(65), "1m05s");
  EXPECT_EQ(FormatDuration(7380), "2h03m");
}

TEST(ProgressFormat, LineWithAndWithoutTotalAndRate) {
  EXPECT_EQ(Line("upload data.bin", 2 * kThreshold, 3 * kThreshold, 1.0 * kThreshold),
            "upload data.bin  2.0 MiB / 3.0 MiB  1.0 MiB/s  1s left");
  // Time left rounds up: a transfer is never shown as done before it is.
  EXPECT_EQ(Line("x", 0, 3 * kThreshold, 2.0 * kThreshold), "x  0 B / 3.0 MiB  2.0 MiB/s  2s left");
  EXPECT_EQ(Line("export", 2 * kThreshold, 0, 1.0 * kThreshold), "export  2.0 MiB  1.0 MiB/s");
  EXPECT_EQ(Line("export", 2 * kThreshold, 0, 0), "export  2.0 MiB");
}

// A bar drawing into a list of writes, on a clock the test moves.
class BarTest : public testing::Test {
 protected:
  // Both lambdas hold `this`, and the bar's destructor may still write, so the bar must not
  // outlive the fixture.
  Bar MakeBar() {
    return Bar(
        "up f", [this](std::string_view s) { writes_.emplace_back(s); }, [this] { return now_; });
  }
  steady_clock::time_point now_{};
  std::vector<std::string> writes_;
};

// The clock moves 200 ms per update, so only the threshold holds drawing back, and exactly 1 MiB
// is not over it. The inner block destroys the bar before the check, which covers its destructor
// too.
TEST_F(BarTest, SmallTransfersDrawNothing) {
  {
    Bar bar = MakeBar();
    for (uint64_t done = 0; done <= kThreshold; done += 4096) {
      now_ += milliseconds(200);
      bar.Update(done, kThreshold);
    }
  }
  EXPECT_TRUE(writes_.empty());
}

TEST_F(BarTest, RedrawsAtMostTenTimesASecondAndEndsTheLine) {
  Bar bar = MakeBar();
  const uint64_t total = 3 * kThreshold;
  // 1000 updates over one second: 10 ms apart.
  for (int i = 1; i <= 1000; ++i) {
    now_ += milliseconds(1);
    bar.Update(total * i / 1000, total);
  }
  // Draws fall at 1 ms, 101 ms and so on to 901 ms, ten in all; the updates after that stay
  // pending for Finish.
  EXPECT_GE(writes_.size(), 5u);
  EXPECT_LE(writes_.size(), 11u);
  for (const std::string& w : writes_) {
    ASSERT_EQ(w.substr(0, 1), "\r");
    EXPECT_EQ(w.find('\n'), std::string::npos);
  }
  size_t drawn = writes_.size();
  bar.Finish();
  bar.Finish();
  bar.Update(total, total);
  // The final state (3.0 MiB of 3.0 MiB in one second) and the line break, once.
  ASSERT_EQ(writes_.size(), drawn + 2);
  EXPECT_EQ(writes_[drawn], "\rup f  3.0 MiB / 3.0 MiB  3.0 MiB/s  0s left");
  EXPECT_EQ(writes_.back(), "\n");
}

TEST_F(BarTest, ShorterRedrawBlanksTheRest) {
  Bar bar = MakeBar();
  now_ += std::chrono::seconds(1);
  bar.Update(2 * kThreshold, 0);
  now_ += std::chrono::seconds(4095);  // 2 MiB in 4096 s
  bar.Update(2 * kThreshold, 0);
  now_ += std::chrono::seconds(4096);  // 2 MiB in 8192 s
  bar.Update(2 * kThreshold, 0);
  bar.Finish();
  // 512 B/s is two characters shorter than 2.0 MiB/s, hence two blanks; 256 B/s is as long as 512
  // B/s and gets none.
  EXPECT_THAT(writes_, ElementsAre("\rup f  2.0 MiB  2.0 MiB/s", "\rup f  2.0 MiB  512 B/s  ",
                                   "\rup f  2.0 MiB  256 B/s", "\n"));
}

}  // namespace
}  // namespace platform::progress
