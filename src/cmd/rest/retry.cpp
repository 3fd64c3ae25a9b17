/*
 * Decides from one attempt's outcome whether a request is finished, needs a new token or goes out
 * again, and how long to wait before a repeat. decideNext settles a 401 first, then the repeat
 * limit, then whether the outcome may be repeated, and works out a wait only for a repeat. No
 * state is kept here: history, random number and clock are all arguments, so equal arguments give
 * equal decisions.
 */
#include "cmd/rest/retry.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "platform/base/ascii.h"

namespace cmd::rest {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstStep{500};
constexpr milliseconds kStepCap{10'000};
constexpr milliseconds kRetryAfterCap{60'000};

bool isRetryableStatus(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// Repeats 0, 1 and 2 give steps of 500, 1000 and 2000 ms before jitter; from 5 on, 16000 is cut to
// 10000. The loop ends once the cap is reached, so a large count cannot overflow the step.
milliseconds backoff(int repeats, double jitter) {
  milliseconds step = kFirstStep;
  for (int i = 0; i < repeats && step < kStepCap; ++i) step *= 2;
  step = std::min(step, kStepCap);
  return milliseconds(static_cast<int64_t>(static_cast<double>(step.count()) * jitter));
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form servers send.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view text) {
  std::tm tm{};
  std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops after the last match, so text left over has to be rejected here.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  time_t seconds = timegm(&tm);
  if (seconds == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

std::optional<milliseconds> retryAfterWait(std::string_view value,
                                           std::chrono::system_clock::time_point now) {
  value = platform::ascii::Trim(value, " \t");  // HTTP's optional white space
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), platform::ascii::IsDigit)) {
    // At most six digits get past this, so the number fits an int and from_chars cannot overflow.
    if (value.size() > 6) return kRetryAfterCap;
    int seconds = 0;
    std::from_chars(value.data(), value.data() + value.size(), seconds);
    return std::min<milliseconds>(std::chrono::seconds(seconds), kRetryAfterCap);
  }
  auto date = httpDate(value);
  if (!date) return std::nullopt;
  auto wait = std::chrono::duration_cast<milliseconds>(*date - now);
  // A date already past gives a negative wait, which becomes zero: repeat at once.
  return std::clamp(wait, milliseconds(0), kRetryAfterCap);
}

Decision decideNext(const RetrySettings& settings, Idempotence idempotence, bool renewable,
                    const AttemptHistory& history, const AttemptOutcome& outcome, double jitter,
                    std::chrono::system_clock::time_point now) {
  // Stands before the limit on repeats, so a token can still be renewed when no repeats are left.
  if (outcome.failure == nullptr && outcome.status == 401) {
    // A 401 means the request was not carried out, whatever its method.
    if (renewable && !history.renewed) return {NextStep::RenewToken, milliseconds(0)};
    return {};
  }
  if (history.repeats >= settings.retries) return {};
  const bool idempotent = idempotence == Idempotence::Idempotent;
  bool repeat = false;
  if (outcome.failure != nullptr) {
    const platform::RequestFailure& f = *outcome.failure;
    bool not_sent = f.kind == platform::RequestFailure::Kind::NotSent;
    repeat = f.transient && (idempotent || not_sent);
  } else {
    repeat = idempotent && isRetryableStatus(outcome.status);
  }
  if (!repeat) return {};
  milliseconds wait = backoff(history.repeats, jitter);
  if (outcome.failure == nullptr && !outcome.retry_after.empty()) {
    // A value that cannot be read leaves the back-off in place.
    if (auto asked = retryAfterWait(outcome.retry_after, now)) wait = *asked;
  }
  return {NextStep::Repeat, wait};
}

std::string formatWait(milliseconds wait) {
  // Adding 50 rounds to the nearest tenth: 1250 ms gives 13 tenths, "1.3s".
  int64_t tenths = (wait.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "s";
}

}  // namespace cmd::rest
