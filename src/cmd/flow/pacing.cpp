/*
 * Turns the text of pacing flags into durations, or into an error naming the flag. Each duration
 * is parsed first and then held against its own floor: a settable one for the interval, zero for
 * the time-out. onlyWith stands apart: it looks only at whether flags were given, so a caller can
 * run it before anything is parsed.
 */
#include "cmd/flow/pacing.h"

#include <string>

#include "cmd/flow/duration.h"
#include "platform/base/quote.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

constexpr std::chrono::nanoseconds kShortestInterval = std::chrono::seconds(1);

// The shortest interval and how it was written.
std::pair<std::chrono::nanoseconds, std::string> shortest(std::string_view min_interval) {
  // An empty setting takes the default silently. One that does not parse, or parses to zero or
  // less, warns and takes the default as well, so "0s" cannot switch the floor off.
  if (!min_interval.empty()) {
    auto parsed = parseDuration(min_interval);
    if (parsed.ok() && parsed->count() > 0) return {*parsed, std::string(min_interval)};
    platform::log::Warning("ignoring VEDOREZ_MIN_INTERVAL=" + platform::Quote(min_interval) +
                           ": not a duration longer than zero (such as 100ms); using 1s");
  }
  return {kShortestInterval, "1s"};
}

}  // namespace

platform::Result<std::chrono::nanoseconds> intervalFlag(std::string_view interval,
                                                        std::string_view min_interval) {
  // Parsed before the floor is worked out, so a malformed interval fails without a warning about
  // the setting.
  auto parsed = parseDuration(interval);
  if (!parsed.ok()) return parsed.error();
  const auto [least, least_text] = shortest(min_interval);
  if (*parsed < least) return platform::Error("--interval must be at least " + least_text);
  return *parsed;
}

platform::Result<std::optional<std::chrono::nanoseconds>> timeoutFlag(std::string_view timeout,
                                                                      bool given) {
  // The text is not even parsed when the flag is absent, so a default of "0s" means no time-out
  // rather than an error.
  if (!given) return std::optional<std::chrono::nanoseconds>();
  auto parsed = parseDuration(timeout);
  if (!parsed.ok()) return parsed.error();
  if (parsed->count() <= 0) return platform::Error("--timeout must be longer than zero");
  return std::optional<std::chrono::nanoseconds>(*parsed);
}

platform::Status onlyWith(std::pair<std::string_view, bool> needed,
                          std::initializer_list<std::pair<std::string_view, bool>> flags) {
  if (needed.second) return platform::Ok();
  // The order of the list decides which flag the error names.
  for (const auto& [name, given] : flags) {
    if (given) {
      return platform::Error("--" + std::string(name) + " can only be used with --" +
                             std::string(needed.first));
    }
  }
  return platform::Ok();
}

}  // namespace cmd::flow
