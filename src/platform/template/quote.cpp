// The template language's quoting for its printf verbs and error messages. It
// escapes like platform::Quote except for its named control escapes (\a \b \f
// \v), and adds single-quoted runes, ASCII-only quoting and back-quoting.
#include "platform/base/quote.h"

#include "platform/template/format.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

void AppendEscapedRune(std::string& out, int32_t r, char quote, bool ascii_only) {
  if (r == quote || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  AppendRuneEscape(out, ValidRune(r) ? r : kRuneError);
}

}  // namespace

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out(1, quote);
  for (size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    if (rune.width == 1 && rune.r == kRuneError) {
      AppendByteEscape(out, static_cast<unsigned char>(s[i]));
    } else {
      AppendEscapedRune(out, rune.r, quote, ascii_only);
    }
    i += rune.width;
  }
  out += quote;
  return out;
}

std::string QuoteRune(int32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    i += rune.width;
    if (rune.width > 1) {
      if (rune.r == 0xFEFF) return false;
      continue;
    }
    if (rune.r == kRuneError) return false;
    if ((rune.r < ' ' && rune.r != '\t') || rune.r == '`' || rune.r == 0x7F) return false;
  }
  return true;
}

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }

std::string FormatRuneU(int32_t r) {
  std::string hex;
  auto u = static_cast<uint32_t>(r);
  do {
    hex += kUpperHex[u & 0xF];
    u >>= 4;
  } while (u != 0);
  while (hex.size() < 4) hex += '0';
  std::string out = "U+" + std::string(hex.rbegin(), hex.rend());
  if (IsPrint(r)) {
    out += " '";
    AppendRune(out, r);
    out += '\'';
  }
  return out;
}

}  // namespace platform::tmpl::internal
