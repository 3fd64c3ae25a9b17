// The flags that pace a wait or a watch (--timeout, --interval), checked so
// that they cannot be misused silently.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/base/result.h"
#include "platform/cli/command.h"

namespace cmd::flow {

// --interval, refused below the shortest interval, VEDOREZ_MIN_INTERVAL when
// it holds a duration (for a local stand-in service), else 1s:
// "--interval must be at least 1s".
platform::Result<std::chrono::nanoseconds> intervalFlag(platform::cli::FlagSet& flags);

// --timeout: none when it is not given; refused unless longer than zero.
platform::Result<std::optional<std::chrono::nanoseconds>> timeoutFlag(
    platform::cli::FlagSet& flags);

// Fails for the first of `flags` given on the command line without the
// switch `needed`: "--timeout can only be used with --wait".
platform::Status onlyWith(platform::cli::FlagSet& flags, std::string_view needed,
                          std::initializer_list<std::string_view> names);

}  // namespace cmd::flow
