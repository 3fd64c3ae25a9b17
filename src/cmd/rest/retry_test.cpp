/*
 * Tests the retry policy in two parts: a table of outcomes checked for the step chosen, then
 * single calls checked for the exact wait and its printed form. Both go through decideNext with a
 * fixed clock and a given jitter, so no result depends on the time of the run or on chance.
 */
#include "cmd/rest/retry.h"

#include <gtest/gtest.h>

namespace cmd::rest {
namespace {

using std::chrono::milliseconds;
using Kind = platform::RequestFailure::Kind;
constexpr Idempotence kIdempotent = Idempotence::Idempotent;
constexpr Idempotence kMutation = Idempotence::Mutation;

// The Retry-After dates further down are read against this instant, so changing it changes the
// waits they give.
const auto kNow = std::chrono::system_clock::from_time_t(784111777);  // 06 Nov 1994 08:49:37 GMT

platform::RequestFailure Failure(Kind kind, bool transient) {
  platform::RequestFailure f;
  f.kind = kind;
  f.transient = transient;
  return f;
}

TEST(RetryPolicyTest, WhatIsRepeatedAndHow) {
  // The table's outcomes hold pointers to these failures, so they have to live as long as the
  // cases do.
  const platform::RequestFailure refused = Failure(Kind::NotSent, true);
  const platform::RequestFailure reset = Failure(Kind::Broken, true);
  // Not sent, yet not transient: shows that a failure before sending is not enough for a repeat.
  const platform::RequestFailure bad_certificate = Failure(Kind::NotSent, false);
  struct Case {
    const char* name;
    Idempotence idempotence;
    AttemptOutcome outcome;
    AttemptHistory history;
    NextStep want;
  };
  // An empty history means no repeats and no renewal so far. {3, false} stands exactly at the
  // default limit of 3, where a 503 ends the request but a 401 still renews; {0, true} has used
  // its one renewal.
  const Case cases[] = {
      {"idempotent 503", kIdempotent, {nullptr, 503, ""}, {}, NextStep::Repeat},
      {"idempotent 429", kIdempotent, {nullptr, 429, ""}, {}, NextStep::Repeat},
      {"idempotent 502", kIdempotent, {nullptr, 502, ""}, {}, NextStep::Repeat},
      {"idempotent 504", kIdempotent, {nullptr, 504, ""}, {}, NextStep::Repeat},
      {"idempotent 500 is the service's own failure",
       kIdempotent,
       {nullptr, 500, ""},
       {},
       NextStep::Finish},
      {"idempotent 404", kIdempotent, {nullptr, 404, ""}, {}, NextStep::Finish},
      {"idempotent 200", kIdempotent, {nullptr, 200, ""}, {}, NextStep::Finish},
      {"idempotent reset", kIdempotent, {&reset, 0, ""}, {}, NextStep::Repeat},
      {"idempotent refused", kIdempotent, {&refused, 0, ""}, {}, NextStep::Repeat},
      {"idempotent bad certificate", kIdempotent, {&bad_certificate, 0, ""}, {}, NextStep::Finish},
      {"mutation 503 is not repeated", kMutation, {nullptr, 503, ""}, {}, NextStep::Finish},
      {"mutation read then cut", kMutation, {&reset, 0, ""}, {}, NextStep::Finish},
      {"mutation never sent", kMutation, {&refused, 0, ""}, {}, NextStep::Repeat},
      {"retries used up", kIdempotent, {nullptr, 503, ""}, {3, false}, NextStep::Finish},
      {"401 renews", kMutation, {nullptr, 401, ""}, {}, NextStep::RenewToken},
      {"401 after retries renews",
       kIdempotent,
       {nullptr, 401, ""},
       {3, false},
       NextStep::RenewToken},
      {"second 401 is the answer", kIdempotent, {nullptr, 401, ""}, {0, true}, NextStep::Finish},
  };
  RetrySettings settings;
  for (const Case& c : cases) {
    // The token is renewable in each row, so only the history can stop a renewal here. The jitter
    // affects the wait, not the step.
    Decision d = decideNext(settings, c.idempotence, true, c.history, c.outcome, 0.5, kNow);
    EXPECT_EQ(d.step, c.want) << c.name;
  }
  // Without a keeper a 401 is the answer; with retries off nothing repeats.
  EXPECT_EQ(decideNext(settings, kIdempotent, false, {}, {nullptr, 401, ""}, 0.5, kNow).step,
            NextStep::Finish);
  // With a limit of 0 the first 503 already meets it, since 0 repeats >= 0; the 401 is decided
  // before that comparison.
  RetrySettings off;
  off.retries = 0;
  EXPECT_EQ(decideNext(off, kIdempotent, true, {}, {nullptr, 503, ""}, 0.5, kNow).step,
            NextStep::Finish);
  EXPECT_EQ(decideNext(off, kIdempotent, true, {}, {nullptr, 401, ""}, 0.5, kNow).step,
            NextStep::RenewToken);
}

TEST(RetryPolicyTest, WaitsDoubleWithJitterAndHonourRetryAfter) {
  RetrySettings settings;
  // Above the largest count used below, 8: at the default of 3 that call would finish with a zero
  // wait and never reach the back-off.
  settings.retries = 10;
  // An idempotent 503 is always repeatable below the limit, so the wait returned is that of a
  // repeat.
  auto wait = [&](int repeats, double jitter, std::string retry_after = "") {
    AttemptOutcome outcome{nullptr, 503, std::move(retry_after)};
    return decideNext(settings, kIdempotent, true, {repeats, false}, outcome, jitter, kNow).wait;
  };
  // 500 * 0.999 is 499.5, and the conversion to whole milliseconds drops the fraction.
  EXPECT_EQ(wait(0, 0.999), milliseconds(499));
  EXPECT_EQ(wait(1, 0.5), milliseconds(500));
  EXPECT_EQ(wait(2, 0.5), milliseconds(1000));
  EXPECT_EQ(wait(8, 0.999), milliseconds(9990));  // each capped at 10 s
  EXPECT_EQ(wait(0, 0.0), milliseconds(0));
  // The jitter of 0.5 does not shorten a wait the service asked for: 3 s stays 3000 ms.
  EXPECT_EQ(wait(0, 0.5, "3"), milliseconds(3000));
  EXPECT_EQ(wait(0, 0.5, "3600"), milliseconds(60000));
  // Ten seconds after kNow; the next date lies before it, and its negative difference is raised to
  // zero.
  EXPECT_EQ(wait(0, 0.5, "Sun, 06 Nov 1994 08:49:47 GMT"), milliseconds(10000));
  EXPECT_EQ(wait(0, 0.5, "Sun, 06 Nov 1994 08:00:00 GMT"), milliseconds(0));
  EXPECT_EQ(wait(0, 0.5, "soon"), milliseconds(250));  // not understood: the back-off

  EXPECT_EQ(formatWait(milliseconds(1234)), "1.2s");
  EXPECT_EQ(formatWait(milliseconds(60000)), "60.0s");
  EXPECT_EQ(formatWait(milliseconds(0)), "0.0s");
}

}  // namespace
}  // namespace cmd::rest
