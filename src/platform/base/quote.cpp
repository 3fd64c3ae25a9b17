#include "platform/base/quote.h"

#include "platform/base/utf8.h"

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

void AppendByteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  AppendHex(out, c, 2);
}

void AppendRuneEscape(std::string& out, int32_t r) {
  const auto u = static_cast<uint32_t>(r);
  if (u < 0x80) {
    AppendByteEscape(out, static_cast<unsigned char>(u));
  } else if (u < 0x10000) {
    out += "\\u";
    AppendHex(out, u, 4);
  } else {
    out += "\\U";
    AppendHex(out, u, 8);
  }
}

namespace {

// Quote's rules; `quoted` adds the quotes and the backslash before '"' and
// '\\' that only a quoted literal needs.
std::string Escaped(std::string_view text, bool quoted) {
  std::string out = quoted ? "\"" : "";
  while (!text.empty()) {
    const utf8::Rune rune = utf8::DecodeRune(text);
    if (rune.r == utf8::kRuneError && rune.width == 1) {
      AppendByteEscape(out, static_cast<unsigned char>(text[0]));
    } else if (quoted && (rune.r == '"' || rune.r == '\\')) {
      out += '\\';
      out += static_cast<char>(rune.r);
    } else if (rune.r == '\n') {
      out += "\\n";
    } else if (rune.r == '\t') {
      out += "\\t";
    } else if (rune.r == '\r') {
      out += "\\r";
    } else if (utf8::IsPrint(rune.r)) {
      out.append(text.substr(0, rune.width));
    } else {
      AppendRuneEscape(out, rune.r);
    }
    text.remove_prefix(rune.width);
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::string Quote(std::string_view text) { return Escaped(text, true); }

std::string EscapeControls(std::string_view text) { return Escaped(text, false); }

}  // namespace platform
