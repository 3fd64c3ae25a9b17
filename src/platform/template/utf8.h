// The UTF-8 functions the template engine uses (from platform::utf8) and the
// characters of its identifiers.
#pragma once

#include <cstdint>

#include "platform/base/utf8.h"

namespace platform::tmpl::internal {

using utf8::AppendRune;
using utf8::DecodeLastRune;
using utf8::DecodeRune;
using utf8::IsPrint;
using utf8::kMaxRune;
using utf8::kRuneError;
using utf8::Rune;
using utf8::RuneCount;
using utf8::ValidRune;

// A letter, a decimal digit or '_': the characters of identifiers and field
// names. Outside ASCII an approximation by code point ranges.
bool IsAlphaNumeric(int32_t r);

}  // namespace platform::tmpl::internal
