/*
 * Decides whether a code point may stand in an identifier: an exact test for ASCII, and above it
 * whatever is printable minus a list of excluded ranges.
 */
#include "platform/template/utf8.h"

#include "platform/base/ascii.h"

namespace platform::tmpl::internal {

bool IsAlphaNumeric(int32_t r) {
  if (r < 0x80) {
    return r == '_' || (r >= 0 && ascii::IsAlnum(static_cast<char>(r)));
  }
  if (!IsPrint(r)) return false;
  // Of 0x80 to 0xBF only ª, µ and º count as letters; other printable signs such as © fail.
  if (r < 0xC0) return r == 0xAA || r == 0xB5 || r == 0xBA;
  if (r == 0xD7 || r == 0xF7) return false;
  if (r >= 0x2000 && r <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (r >= 0x3000 && r <= 0x303F) return false;  // CJK punctuation
  if (r >= 0xFE30 && r <= 0xFE4F) return false;
  if ((r >= 0xFF01 && r <= 0xFF0F) || (r >= 0xFF1A && r <= 0xFF20) ||
      (r >= 0xFF3B && r <= 0xFF40) || (r >= 0xFF5B && r <= 0xFF65)) {
    return false;
  }
  if (r >= 0xFFF0 && r <= 0xFFFF) return false;
  if (r >= 0x1F000 && r <= 0x1FAFF) return false;  // emoji and pictographs
  return true;
}

}  // namespace platform::tmpl::internal
