// Points in time as the cache file and the traces write them.
#pragma once

#include <string>
#include <string_view>

#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::rest {

// RFC 3339 in the local zone: "2021-04-20T11:31:12.5+02:00", "Z" for a zero
// offset, up to nine fraction digits with trailing zeros dropped (none when
// the fraction is zero).
std::string FormatRFC3339(Clock::time_point when);
// Reads what FormatRFC3339 writes (any offset, "Z" or "z", any fraction
// length up to nine digits).
platform::Result<Clock::time_point> ParseRFC3339(std::string_view text);
// A readable local form: "2021-04-20 11:31:12.5 +0200 CEST".
std::string FormatReadable(Clock::time_point when);

}  // namespace cmd::rest
