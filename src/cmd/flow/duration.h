// Durations written as on the command line: a sequence of decimal numbers,
// each with a unit ("ns", "us", "ms", "s", "m", "h"), such as 30m, 1h30m,
// 1.5s or 500ms.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace cmd::flow {

// The longest duration accepted: 30 days.
constexpr std::chrono::nanoseconds kLongestDuration = std::chrono::hours(720);

// Fails with "invalid duration \"<text>\"" for anything else and for
// negative durations; a number without a unit (or with an unknown one) adds
// a hint ("0" alone is accepted), a duration longer than kLongestDuration
// says so.
platform::Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

// Whole seconds in the same notation: 45s, 2m10s, 1h0m5s (0s below a second).
std::string formatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace cmd::flow
