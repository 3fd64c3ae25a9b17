// Durations written as on the command line: a sequence of decimal numbers,
// each with a unit ("ns", "us", "ms", "s", "m", "h"), such as 30m, 1h30m,
// 1.5s or 500ms.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace cmd::flow {

// Fails with "invalid duration \"<text>\"" for anything else, a missing
// unit included ("0" alone is accepted), and for negative durations.
platform::Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

// Whole seconds in the same notation: 45s, 2m10s, 1h0m5s (0s below a second).
std::string formatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace cmd::flow
