// When a request to the service is made again, and after how long. The
// policy sees one attempt's outcome at a time and sends nothing itself, so
// that any transport (one request after another, or many at once) can follow
// it:
//
//   401 to a request that carried the session's token     renew it, repeat once
//   idempotent: transient transport failure, 429, 502-504  repeat after a wait
//   a mutation too: connection failed before sending       repeat after a wait
//
// Waits grow from 0.5 s, doubling, each capped at 10 s, with full jitter (a
// random share of the step); a Retry-After answer (seconds or a date, capped
// at 60 s) sets the wait instead. At most `retries` repeats per request.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace cmd::rest {

// What sending a request again may do, as its sender declares it (an
// operation, operations.h): an idempotent request does nothing more the
// second time, a mutation might be carried out twice.
enum class Idempotence { Idempotent, Mutation };

struct RetrySettings {
  int retries = 3;         // repeats after transient failures; 0: none
  int stall_seconds = 60;  // no byte moved this long fails a transfer; 0: no limit
};

// One attempt's outcome as the policy sees it: a transport failure, or an
// answer with its status.
struct AttemptOutcome {
  const platform::RequestFailure* failure = nullptr;  // set: no answer
  int status = 0;
  std::string retry_after;  // the answer's Retry-After header, if any
};

// What a request has been through so far.
struct AttemptHistory {
  int repeats = 0;       // repeats after transient failures
  bool renewed = false;  // the token was renewed after a 401
};

enum class NextStep { Finish, RenewToken, Repeat };

struct Decision {
  NextStep step = NextStep::Finish;
  std::chrono::milliseconds wait{0};  // before the repeat
};

// The step after an attempt of a request of that `idempotence` (its token
// renewable when `renewable`). `jitter` is a random number in [0, 1); `now` reads
// Retry-After dates.
Decision decideNext(const RetrySettings& settings, Idempotence idempotence, bool renewable,
                    const AttemptHistory& history, const AttemptOutcome& outcome, double jitter,
                    std::chrono::system_clock::time_point now);

// The wait a Retry-After value asks for (delay seconds or an HTTP date),
// capped at 60 s; nullopt when the value is neither.
std::optional<std::chrono::milliseconds> retryAfterWait(std::string_view value,
                                                        std::chrono::system_clock::time_point now);

// "1.2s": a wait as the retry traces show it.
std::string formatWait(std::chrono::milliseconds wait);

}  // namespace cmd::rest
