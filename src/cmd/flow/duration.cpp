/*
 * Converts between duration texts and nanoseconds. parseDuration reads pairs of number and unit
 * from left to right, adds them up as a long double and checks the limit once at the end.
 * formatElapsed goes the other way in whole seconds.
 */
#include "cmd/flow/duration.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/ascii.h"

namespace cmd::flow {
namespace {

constexpr std::array<std::pair<std::string_view, int64_t>, 7> kUnits = {{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // micro sign
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

}  // namespace

platform::Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  const std::string quoted = "invalid duration \"" + std::string(text) + "\"";
  const platform::Error invalid(quoted);
  // Only this exact text may lack a unit: "+0" reaches the loop and fails there with the hint.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return invalid;
  std::string_view rest = text;
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return invalid;
  // Floating point lets a very long number grow past the limit instead of overflowing an integer.
  long double total = 0;
  while (!rest.empty()) {
    // A number: digits, optionally a fraction.
    size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < rest.size() && platform::ascii::IsDigit(rest[i])) {
      value = value * 10 + (rest[i] - '0');
      digits = true;
      ++i;
    }
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < rest.size() && platform::ascii::IsDigit(rest[i])) {
        value += (rest[i] - '0') * scale;
        scale /= 10;
        digits = true;
        ++i;
      }
    }
    // Also catches a leading minus, which is not stripped above, and a lone ".".
    if (!digits) return invalid;
    rest.remove_prefix(i);
    // Its unit: the longest one that matches.
    size_t unit_length = 0;
    int64_t unit = 0;
    // In "3ms" both "m" and "ms" match; taking the shorter would leave an "s" without a number.
    for (const auto& [name, nanos] : kUnits) {
      if (rest.substr(0, name.size()) == name && name.size() > unit_length) {
        unit_length = name.size();
        unit = nanos;
      }
    }
    if (unit_length == 0) return platform::Error(quoted + ": use a unit, such as 30s, 5m or 1h");
    rest.remove_prefix(unit_length);
    // For "1h30m" this adds 3,600,000,000,000 and then 1,800,000,000,000.
    total += value * unit;
  }
  // Must come before the cast, which is undefined for a value beyond int64_t.
  if (total > static_cast<long double>(kLongestDuration.count())) {
    return platform::Error(quoted + ": at most 720h (30 days)");
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string formatElapsed(std::chrono::nanoseconds elapsed) {
  const int64_t seconds =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "h";
  // Tests the total, so minutes appear whenever hours do: 3605 seconds give 1h, 60 % 60 = 0m and
  // 5s.
  if (seconds >= 60) text += std::to_string(seconds / 60 % 60) + "m";
  return text + std::to_string(seconds % 60) + "s";
}

}  // namespace cmd::flow
