// Text renderings used in log lines and traces: quoting, byte lists, the
// RFC 3339 timestamp and the short caller name.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace platform::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at the front of `s`. Returns the code point and
// its length, or -1 and length 1 for an invalid, overlong or surrogate
// sequence.
std::pair<int32_t, size_t> DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  int32_t cp;
  int32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() < len) return {-1, 1};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

// Printable means a graphic character or the ASCII blank: controls, other
// spaces, format characters, private use and non-characters are not.
bool IsPrintable(int32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) {
    return false;
  }
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000) return false;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFEFF) return false;
  if ((cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xF0000) return false;
  return true;
}

void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

bool IsSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string TwoDigits(int n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

std::string Bytes(std::string_view bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto [cp, len] = DecodeRune(text);
    if (cp < 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (IsPrintable(cp)) {
      out.append(text.substr(0, len));
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      AppendHex(out, static_cast<uint32_t>(cp), 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      AppendHex(out, static_cast<uint32_t>(cp), 4);
    } else {
      out += "\\U";
      AppendHex(out, static_cast<uint32_t>(cp), 8);
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string QuoteIfNeeded(std::string_view text) {
  for (char c : text) {
    if (!IsSafe(c)) return Quote(text);
  }
  return std::string(text);
}

std::string Rfc3339(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  out += offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  const int minutes = static_cast<int>(offset / 60);
  return out + TwoDigits(minutes / 60) + ":" + TwoDigits(minutes % 60);
}

std::string ShortFunctionName(std::string_view name) {
  // "void f(T) [with T = int]": the substitution list.
  if (auto with = name.find(" [with "); with != std::string_view::npos) name = name.substr(0, with);
  // "f()::<lambda(int)>": report the enclosing function.
  if (auto lambda = name.find("::<lambda"); lambda != std::string_view::npos) {
    name = name.substr(0, lambda);
  }
  // Cut the parameter list (and any qualifiers after it) at its opening
  // parenthesis, matched from the last closing one.
  if (auto close = name.rfind(')'); close != std::string_view::npos) {
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;) {
      if (name[i] == ')') {
        ++depth;
      } else if (name[i] == '(' && --depth == 0) {
        name = name.substr(0, i);
        break;
      }
    }
  }
  // "C::operator<" and "C::operator bool": the operator is the name.
  for (size_t pos = name.find("operator"); pos != std::string_view::npos;
       pos = name.find("operator", pos + 1)) {
    const bool starts = pos == 0 || name[pos - 1] == ':' || name[pos - 1] == ' ';
    const size_t end = pos + 8;
    const bool ends = end >= name.size() || !IsIdentChar(name[end]);
    if (starts && ends) return std::string(name.substr(pos));
  }
  // "f<int>": drop template arguments of the function itself.
  if (!name.empty() && name.back() == '>') {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == '>') {
        ++depth;
      } else if (name[i] == '<' && --depth == 0) {
        name = name.substr(0, i);
        break;
      }
    }
  }
  // What follows the last scope separator or the blank after the return type.
  int depth = 0;
  for (size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '>' || c == ')') {
      ++depth;
    } else if (c == '<' || c == '(') {
      --depth;
    } else if (depth == 0 && (c == ':' || c == ' ' || c == '*' || c == '&')) {
      return std::string(name.substr(i + 1));
    }
  }
  return std::string(name);
}

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform::log
