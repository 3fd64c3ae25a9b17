/*
 * Converts between UTF-8 bytes and code points, keeping no state. DecodeRune holds the rules of
 * well-formed sequences; the backward decoder, the counter and the whole-string check all go
 * through it, so they agree on what one rune is. Malformed input costs one byte at a time, which
 * lets a loop over a string go on behind it. ValidRune gives decoding and encoding the same range
 * test.
 */
#include "platform/base/utf8.h"

namespace platform::utf8 {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune DecodeRune(std::string_view s) {
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) return {c0, 1};
  size_t need;
  int32_t r;
  int32_t min;
  // C0 and C1 could start only overlong forms, and F5 upward would exceed U+10FFFF, so these join
  // stray continuation bytes in the error branch.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, r = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, r = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, r = c0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < need + 1) return {kRuneError, 1};
  for (size_t i = 1; i <= need; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(c)) return {kRuneError, 1};
    r = (r << 6) | (c & 0x3F);
  }
  // The lead byte alone does not settle validity: E0 9F BF yields 0x7FF, below the minimum 0x800,
  // and ED A0 80 yields the surrogate 0xD800.
  if (r < min || !ValidRune(r)) return {kRuneError, 1};
  return {r, need + 1};
}

Rune DecodeLastRune(std::string_view s) {
  const size_t end = s.size();
  size_t start = end - 1;
  // A sequence has at most four bytes, so the search steps back three at most, however long a run
  // of continuation bytes is.
  const size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  const Rune rune = DecodeRune(s.substr(start));
  // For C3 A9 80 the search stops at C3, whose width 2 falls short of the end at 3; the last byte
  // is then an error of its own.
  if (start + rune.width != end) return {kRuneError, 1};
  return rune;
}

bool ValidRune(int32_t r) { return (r >= 0 && r < 0xD800) || (r > 0xDFFF && r <= kMaxRune); }

void AppendRune(std::string& out, int32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  const auto u = static_cast<uint32_t>(r);
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeRune(s.substr(i)).width;
  return n;
}

bool Valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    if (rune.r == kRuneError && rune.width == 1) return false;
    i += rune.width;
  }
  return true;
}

bool IsPrint(int32_t r) {
  // Negative values are refused here as well.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!ValidRune(r)) return false;
  if (r < 0xA1 || r == 0xAD) return false;  // C1 controls, no-break space, soft hyphen
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
      r == 0xFFFE || r == 0xFFFF) {
    return false;  // spaces other than ' ', separators, format characters, non-characters
  }
  // Format characters of the Arabic, Syriac and Mongolian scripts.
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x180E) {
    return false;
  }
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;  // private use
  if (r >= 0xE0000 && r <= 0xE007F) return false;                  // tags
  return true;
}

}  // namespace platform::utf8
