// The flags that pace a wait or a watch (--timeout, --interval), checked so
// that they cannot be misused silently.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.h"

namespace cmd::flow {

// --timeout, --interval and --junit of `flow start --wait` and `flow wait`,
// as given.
struct WaitFlags {
  std::string timeout;
  bool timeout_given = false;
  std::string interval;
  bool interval_given = false;
  std::string junit;
  bool junit_given = false;
};

// --interval, refused below the shortest interval: `min_interval`
// (VEDOREZ_MIN_INTERVAL, for a local stand-in service) when it holds a
// duration longer than zero, else 1s: "--interval must be at least 1s".
platform::Result<std::chrono::nanoseconds> intervalFlag(std::string_view interval,
                                                        std::string_view min_interval);

// --timeout: none when it is not given; refused unless longer than zero.
platform::Result<std::optional<std::chrono::nanoseconds>> timeoutFlag(std::string_view timeout,
                                                                      bool given);

// Fails for the first of `flags` (name, given on the command line) given
// without the switch `needed` (name, value): "--timeout can only be used with
// --wait".
platform::Status onlyWith(std::pair<std::string_view, bool> needed,
                          std::initializer_list<std::pair<std::string_view, bool>> flags);

}  // namespace cmd::flow
