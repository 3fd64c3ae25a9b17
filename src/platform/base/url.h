// Lexical helpers for URL text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The URL with the password of its user information ("scheme://user:password@
// host") and its query ("?token=…"), if any, each replaced by the mask; how
// URLs appear in errors, traces and the settings shown. Text without "://" is
// returned as it is.
std::string Redacted(std::string_view url);

}  // namespace platform
