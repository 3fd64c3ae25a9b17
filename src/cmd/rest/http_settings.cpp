#include "cmd/rest/http_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace cmd::rest {
namespace {

constexpr int kMaxSetting = 1'000'000;
constexpr int kMaxParallel = 64;

// The variable `name` when it holds a whole number of at least `least`,
// capped at `most`; none when it is unset, empty or anything else, so that
// its setting keeps its default.
std::optional<int> envInt(const char* name, int least, int most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::string_view s(text);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < least) return std::nullopt;
  return std::min(value, most);
}

}  // namespace

HttpSettings HttpSettings::FromEnvironment() {
  HttpSettings settings;
  if (auto v = envInt("VEDOREZ_HTTP_RETRIES", 0, kMaxSetting)) settings.retry.retries = *v;
  if (auto v = envInt("VEDOREZ_HTTP_STALL_SECONDS", 0, kMaxSetting)) {
    settings.retry.stall_seconds = *v;
  }
  if (auto v = envInt("VEDOREZ_HTTP_PARALLEL", 1, kMaxParallel)) {
    settings.parallel.connections = settings.parallel.in_flight = *v;
  }
  settings.network = platform::http::NetworkSettings::FromEnvironment();
  return settings;
}

}  // namespace cmd::rest
