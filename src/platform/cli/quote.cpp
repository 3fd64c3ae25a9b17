#include "platform/cli/quote.h"

#include <cstddef>

#include "platform/base/utf8.h"

namespace platform::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string HexEscape(unsigned char c) { return std::string("\\x") + kHex[c >> 4] + kHex[c & 0xf]; }

// The escape for a control byte or quote character, or empty when `c` stands
// for itself. `quote` is the delimiter being used.
std::string Escape(unsigned char c, char quote) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  if (c == static_cast<unsigned char>(quote)) return std::string("\\") + quote;
  if (c < 0x20 || c == 0x7f) return HexEscape(c);
  return "";
}

// Whether `text` can be shown between back quotes: well-formed UTF-8 without
// a back quote or a control byte other than tab. A multi-byte sequence holds
// no ASCII byte, so checking each byte for the ASCII cases is enough.
bool CanBackquote(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '`' || c == 0x7f || (c < 0x20 && c != '\t')) return false;
  }
  return utf8::Valid(text);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const std::string escaped = Escape(c, '"');
      out += escaped.empty() ? std::string(1, static_cast<char>(c)) : escaped;
      ++i;
      continue;
    }
    const utf8::Rune rune = utf8::DecodeRune(text.substr(i));
    // An invalid byte decodes as kRuneError of width 1; an encoded U+FFFD
    // (width 3) is valid text and stays.
    if (rune.r == utf8::kRuneError && rune.width == 1) {
      out += HexEscape(c);
      ++i;
    } else {
      out.append(text.substr(i, rune.width));
      i += rune.width;
    }
  }
  return out + "\"";
}

std::string QuoteChar(unsigned char c) {
  if (c < 0x80) {
    const std::string escaped = Escape(c, '\'');
    return "'" + (escaped.empty() ? std::string(1, static_cast<char>(c)) : escaped) + "'";
  }
  if (c <= 0xa0 || c == 0xad) return std::string("'\\u00") + kHex[c >> 4] + kHex[c & 0xf] + "'";
  // The code point U+0080..U+00FF in UTF-8.
  std::string out = "'";
  out += static_cast<char>(0xc0 | (c >> 6));
  out += static_cast<char>(0x80 | (c & 0x3f));
  return out + "'";
}

std::string BackquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += CanBackquote(words[i]) ? "`" + words[i] + "`" : Quote(words[i]);
  }
  return out + "]";
}

}  // namespace platform::cli
