#include "cmd/flow/pacing.h"

#include <cstdlib>
#include <string>

#include "cmd/flow/duration.h"

namespace cmd::flow {
namespace {

constexpr std::chrono::nanoseconds kShortestInterval = std::chrono::seconds(1);

// The shortest interval and how it was written.
std::pair<std::chrono::nanoseconds, std::string> shortest() {
  const char* text = std::getenv("VEDOREZ_MIN_INTERVAL");
  if (text != nullptr && *text != '\0') {
    auto parsed = parseDuration(text);
    if (parsed.ok() && parsed->count() > 0) return {*parsed, text};
  }
  return {kShortestInterval, "1s"};
}

}  // namespace

platform::Result<std::chrono::nanoseconds> intervalFlag(platform::cli::FlagSet& flags) {
  auto interval = parseDuration(flags.GetString("interval"));
  if (!interval.ok()) return interval.error();
  const auto [least, least_text] = shortest();
  if (*interval < least) return platform::Error("--interval must be at least " + least_text);
  return *interval;
}

platform::Result<std::optional<std::chrono::nanoseconds>> timeoutFlag(
    platform::cli::FlagSet& flags) {
  if (!flags.Changed("timeout")) return std::optional<std::chrono::nanoseconds>();
  auto timeout = parseDuration(flags.GetString("timeout"));
  if (!timeout.ok()) return timeout.error();
  if (timeout->count() <= 0) return platform::Error("--timeout must be longer than zero");
  return std::optional<std::chrono::nanoseconds>(*timeout);
}

platform::Status onlyWith(platform::cli::FlagSet& flags, std::string_view needed,
                          std::initializer_list<std::string_view> names) {
  if (flags.GetBool(needed)) return platform::Ok();
  for (std::string_view name : names) {
    if (flags.Changed(name)) {
      return platform::Error("--" + std::string(name) + " can only be used with --" +
                             std::string(needed));
    }
  }
  return platform::Ok();
}

}  // namespace cmd::flow
