#include "cmd/rest/http_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/config/setting_table.h"
#include "platform/base/quote.h"
#include "platform/log/log.h"

namespace cmd::rest {
namespace {

constexpr int kMaxSetting = 1'000'000;
constexpr int kMaxParallel = 64;

// The variable `name` when it holds a whole number of at least `least`,
// capped at `most`; none when it is unset or empty, so that its setting
// keeps its default, `instead` as the warning tells for anything else.
std::optional<int> envInt(const char* name, int least, int most, const std::string& instead) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::string_view s(text);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc() && end == s.data() + s.size() && value >= least) {
    return std::min(value, most);
  }
  platform::log::Warning("ignoring " + std::string(name) + "=" + platform::Quote(s) +
                         ": not a whole number of at least " + std::to_string(least) + "; using " +
                         instead);
  return std::nullopt;
}

}  // namespace

HttpSettings HttpSettings::FromEnvironment() {
  HttpSettings settings;
  const std::string retries = std::to_string(settings.retry.retries);
  if (auto v = envInt(config::kRetriesVariable, 0, kMaxSetting, retries)) {
    settings.retry.retries = *v;
  }
  const std::string stall = std::to_string(settings.retry.stall_seconds);
  if (auto v = envInt(config::kStallVariable, 0, kMaxSetting, stall)) {
    settings.retry.stall_seconds = *v;
  }
  if (auto v = envInt(config::kParallelVariable, 1, kMaxParallel, "the default")) {
    settings.parallel.connections = settings.parallel.in_flight = *v;
  }
  settings.network = platform::http::NetworkSettings::FromEnvironment();
  return settings;
}

}  // namespace cmd::rest
