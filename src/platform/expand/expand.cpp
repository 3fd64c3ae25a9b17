#include "platform/expand/expand.h"

#include <cstdlib>
#include <string>

#include "platform/base/ascii.h"

namespace platform::expand {
namespace {

bool IsSpecial(char c) {
  return c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@' ||
         ascii::IsDigit(c);
}

bool IsNameChar(char c) { return ascii::IsAlnum(c) || c == '_'; }

// The name of the reference after a "$" at the front of `s`, and how many
// characters of `s` it spans. An empty name with a non-zero span is bad
// syntax and expands to nothing; a zero span means no reference.
std::pair<std::string_view, size_t> ReferenceName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && IsSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    const size_t close = s.find('}', 1);
    if (close == 1) return {{}, 2};                       // "${}"
    if (close == std::string_view::npos) return {{}, 1};  // "${" never closed
    return {s.substr(1, close - 1), close + 1};
  }
  if (IsSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t n = 0;
  while (n < s.size() && IsNameChar(s[n])) ++n;
  return {s.substr(0, n), n};
}

}  // namespace

std::string Expand(std::string_view text, const Lookup& lookup) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos || dollar + 1 == text.size()) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, dollar - i));
    const auto [name, span] = ReferenceName(text.substr(dollar + 1));
    if (span == 0) {
      out += '$';
    } else if (!name.empty()) {
      if (auto value = lookup(name)) out += *value;
    }
    i = dollar + 1 + span;
  }
  return out;
}

std::string ExpandEnv(std::string_view text) {
  return Expand(text, [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace platform::expand
