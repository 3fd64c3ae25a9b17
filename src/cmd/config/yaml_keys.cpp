#include "cmd/config/yaml_keys.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace cmd::config {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Decimal text of an integer written in base `base` (digits only), or
// nullopt when it does not fit in 64 bits.
std::optional<std::string> IntegerText(bool negative, std::string_view digits, int base) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  if (value == 0) return "0";
  return (negative ? "-" : "") + std::to_string(value);
}

// The shortest fixed-notation text that reads back as the same double.
std::string FloatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool OneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsDecimalFloat(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t whole = digits();
  size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// A plain (untagged, unquoted) scalar resolved as the core YAML schema does,
// then written as text.
std::string PlainScalarText(const std::string& text) {
  const std::string_view s = text;
  if (OneOf(s, {"", "~", "null", "Null", "NULL"})) return "";
  if (OneOf(s, {"true", "True", "TRUE"})) return "true";
  if (OneOf(s, {"false", "False", "FALSE"})) return "false";
  std::optional<std::string> integer;
  const bool has_sign = !s.empty() && (s[0] == '-' || s[0] == '+');
  if (AllOf(s.substr(has_sign ? 1 : 0), IsDigit)) {
    integer = IntegerText(s[0] == '-', s.substr(has_sign ? 1 : 0), 10);
  } else if (s.starts_with("0o") && AllOf(s.substr(2), IsOctal)) {
    integer = IntegerText(false, s.substr(2), 8);
  } else if (s.starts_with("0x") && AllOf(s.substr(2), IsHex)) {
    integer = IntegerText(false, s.substr(2), 16);
  }
  if (integer) return *integer;
  if (IsDecimalFloat(s)) {
    const std::string_view digits = s[0] == '+' ? s.substr(1) : s;
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out-of-range values come back as errors; infinity is what they mean.
    if (ec == std::errc::result_out_of_range) {
      value = digits[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (ec != std::errc() || end != digits.data() + digits.size()) {
      return text;
    }
    return FloatText(value);
  }
  if (OneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return "+Inf";
  if (OneOf(s, {"-.inf", "-.Inf", "-.INF"})) return "-Inf";
  if (OneOf(s, {".nan", ".NaN", ".NAN"})) return "NaN";
  return text;
}

std::string ScalarText(const YAML::Node& node) {
  // "!" marks a quoted scalar; "?" a plain one; anything else is an
  // explicit tag, whose text is kept as written.
  if (node.Tag() == "?") return PlainScalarText(node.Scalar());
  return node.Scalar();
}

// Aliases let a small file name one mapping many times over, or inside
// itself: the walk is bounded in depth and in the entries it visits.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxEntries = 100000;

platform::Status Flatten(const YAML::Node& map, const std::string& prefix,
                         std::map<std::string, std::string>& out, int depth, size_t& visited) {
  if (depth > kMaxDepth) return platform::Error("mappings nested too deeply");
  for (const auto& entry : map) {
    if (++visited > kMaxEntries) return platform::Error("too many entries");
    const std::string key = prefix + Lower(entry.first.as<std::string>());
    const YAML::Node& value = entry.second;
    if (value.IsMap()) {
      if (platform::Status inner = Flatten(value, key + ".", out, depth + 1, visited); !inner) {
        return inner;
      }
    } else if (value.IsScalar()) {
      out[key] = ScalarText(value);
    } else {
      out[key] = "";
    }
  }
  return platform::Ok();
}

}  // namespace

platform::Result<std::map<std::string, std::string>> ReadYamlKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull()) return keys;
    if (!root.IsMap()) return platform::Error("the document is not a mapping");
    size_t visited = 0;
    if (platform::Status flat = Flatten(root, "", keys, 0, visited); !flat) return flat.error();
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return platform::Error(e.msg);
    return platform::Error("line " + std::to_string(e.mark.line + 1) + ", column " +
                           std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
  return keys;
}

}  // namespace cmd::config
