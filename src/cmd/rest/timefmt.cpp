/*
 * Converts clock points to text and back. Both formatters split a point into local calendar fields
 * and a nanosecond rest, then join padded pieces. The parser checks fixed positions and computes
 * the point by calendar arithmetic from the offset in the text, without consulting the local zone.
 * Malformed text gives an error, but a time beyond the clock's range gives a clamped point.
 */
#include "cmd/rest/timefmt.h"

#include <ctime>

#include "platform/base/ascii.h"

namespace cmd::rest {
namespace {

struct Broken {
  std::tm tm{};
  int64_t nanos = 0;
};

Broken Local(Clock::time_point when) {
  auto since = when.time_since_epoch();
  // Rounds down, not toward zero, so the rest is never negative: half a second before 1970 gives
  // -1 s and 500000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  Broken out;
  out.nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  localtime_r(&t, &out.tm);
  return out;
}

// The sign is not counted in the width: -5 at width 4 gives "-0005".
std::string Pad(long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return (value < 0 ? "-" : "") + digits;
}

std::string DateTime(const std::tm& tm, char separator) {
  return Pad(tm.tm_year + 1900L, 4) + "-" + Pad(tm.tm_mon + 1, 2) + "-" + Pad(tm.tm_mday, 2) +
         separator + Pad(tm.tm_hour, 2) + ":" + Pad(tm.tm_min, 2) + ":" + Pad(tm.tm_sec, 2);
}

// ".5" for 500000000 ns, "" for 0.
std::string Fraction(int64_t nanos) {
  if (nanos == 0) return "";
  // Leading zeros carry the place value: 5000000 ns pads to "005000000" and ends as ".005". Zero
  // has already returned, so the trimming stops at a nonzero digit.
  std::string digits = Pad(static_cast<long>(nanos), 9);
  while (digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::string Offset(long seconds, bool colon) {
  char sign = seconds < 0 ? '-' : '+';
  // Works on the magnitude, the sign being kept apart: -12600 s is 210 minutes, giving "-03:30".
  long minutes = (seconds < 0 ? -seconds : seconds) / 60;
  return sign + Pad(minutes / 60, 2) + (colon ? ":" : "") + Pad(minutes % 60, 2);
}

// After a false return, out may hold a partial number.
bool Digits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatRFC3339(Clock::time_point when) {
  Broken b = Local(when);
  std::string zone = b.tm.tm_gmtoff == 0 ? "Z" : Offset(b.tm.tm_gmtoff, true);
  return DateTime(b.tm, 'T') + Fraction(b.nanos) + zone;
}

std::string FormatReadable(Clock::time_point when) {
  Broken b = Local(when);
  std::string text = DateTime(b.tm, ' ') + Fraction(b.nanos) + " " + Offset(b.tm.tm_gmtoff, false);
  if (b.tm.tm_zone != nullptr && *b.tm.tm_zone != '\0') text += std::string(" ") + b.tm.tm_zone;
  return text;
}

platform::Result<Clock::time_point> ParseRFC3339(std::string_view text) {
  auto fail = [&] {
    return platform::Error("parsing time \"" + std::string(text) + "\": not an RFC 3339 time");
  };
  int year, month, day, hour, minute, second;
  // The length test precedes the first index and || stops at the first failure, so the later
  // indexes are in range. Twenty is the shortest form, "2021-04-20T11:31:12Z".
  if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) || text[10] != 'T' ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) ||
      text[16] != ':' || !Digits(text, 17, 2, second)) {
    return fail();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && platform::ascii::IsDigit(text[pos])) ++pos;
    size_t count = pos - start;
    // Nine digits at most also keeps the value within an int.
    if (count == 0 || count > 9) return fail();
    int value;
    if (!Digits(text, start, count, value)) return fail();
    nanos = value;
    // Scales to nanoseconds: for ".5" count is 1, so 5 is multiplied by ten eight times.
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  long offset = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, oh) ||
        zone[3] != ':' || !Digits(zone, 4, 2, om) || oh > 23 || om > 59) {
      return fail();
    }
    // Subtracted below to reach UTC: 11:31:12+02:00 gives 7200 s, hence 09:31:12.
    offset = (oh * 60L + om) * 60L * (zone[0] == '-' ? -1 : 1);
  }
  namespace chrono = std::chrono;
  chrono::year_month_day date{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                              chrono::day{static_cast<unsigned>(day)}};
  // ok() refuses days such as 30 February; a leap second written as 60 is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return fail();
  auto point = chrono::sys_days(date) + chrono::hours(hour) + chrono::minutes(minute) +
               chrono::seconds(second) - chrono::seconds(offset);
  // The clock counts nanoseconds in 64 bits (years 1678 to 2262): a time
  // outside is clamped to its ends instead of overflowing.
  const chrono::seconds since_epoch = point.time_since_epoch();
  // Bounds are compared in whole seconds, before the cast to the finer unit could overflow. The
  // one-second margin leaves room for the fraction added last.
  const auto lowest =
      chrono::duration_cast<chrono::seconds>(Clock::duration::min()) + chrono::seconds(1);
  const auto highest =
      chrono::duration_cast<chrono::seconds>(Clock::duration::max()) - chrono::seconds(1);
  if (since_epoch < lowest) return Clock::time_point::min();
  if (since_epoch > highest) return Clock::time_point::max();
  return chrono::time_point_cast<Clock::duration>(point) +
         chrono::duration_cast<Clock::duration>(chrono::nanoseconds(nanos));
}

}  // namespace cmd::rest
