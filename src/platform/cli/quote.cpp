#include "platform/cli/quote.h"

#include <cstddef>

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

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned int min = 0;
  unsigned int cp = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, cp = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return length;
}

bool CanBackquote(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '`' || c == 0x7f || (c < 0x20 && c != '\t')) return false;
      ++i;
      continue;
    }
    const size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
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
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += HexEscape(c);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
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
