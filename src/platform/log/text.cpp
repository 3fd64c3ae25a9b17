// Text renderings used in log lines and traces: bare-or-quoted values, byte
// lists, the RFC 3339 timestamp and the short caller name.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/base/quote.h"
#include "platform/log/log.h"

namespace platform::log {
namespace {

bool IsSafe(char c) {
  return ascii::IsAlnum(c) || c == '-' || c == '.' || c == '/' || c == '@' || c == '^' ||
         c == '_' || c == '+';
}

bool IsIdentChar(char c) { return ascii::IsAlnum(c) || c == '_'; }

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

std::string QuoteIfNeeded(std::string_view text) {
  for (char c : text) {
    if (!IsSafe(c)) return platform::Quote(text);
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
