#include "cmd/config/yaml_keys.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <regex>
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

// A plain (untagged, unquoted) scalar resolved as the core YAML schema does,
// then written as text.
std::string PlainScalarText(const std::string& text) {
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kTrue("true|True|TRUE");
  static const std::regex kFalse("false|False|FALSE");
  static const std::regex kDecimal("([-+]?)([0-9]+)");
  static const std::regex kOctal("0o([0-7]+)");
  static const std::regex kHex("0x([0-9a-fA-F]+)");
  static const std::regex kFloat("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
  static const std::regex kInf("([-+]?)\\.(inf|Inf|INF)");
  static const std::regex kNan("\\.(nan|NaN|NAN)");

  std::smatch m;
  if (std::regex_match(text, kNull)) return "";
  if (std::regex_match(text, kTrue)) return "true";
  if (std::regex_match(text, kFalse)) return "false";
  std::optional<std::string> integer;
  if (std::regex_match(text, m, kDecimal)) {
    integer = IntegerText(m.str(1) == "-", m.str(2), 10);
  } else if (std::regex_match(text, m, kOctal)) {
    integer = IntegerText(false, m.str(1), 8);
  } else if (std::regex_match(text, m, kHex)) {
    integer = IntegerText(false, m.str(1), 16);
  }
  if (integer) return *integer;
  if (std::regex_match(text, kFloat)) {
    std::string digits = text[0] == '+' ? text.substr(1) : text;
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
  if (std::regex_match(text, m, kInf)) return m.str(1) == "-" ? "-Inf" : "+Inf";
  if (std::regex_match(text, kNan)) return "NaN";
  return text;
}

std::string ScalarText(const YAML::Node& node) {
  // "!" marks a quoted scalar; "?" a plain one; anything else is an
  // explicit tag, whose text is kept as written.
  if (node.Tag() == "?") return PlainScalarText(node.Scalar());
  return node.Scalar();
}

void Flatten(const YAML::Node& map, const std::string& prefix,
             std::map<std::string, std::string>& out) {
  for (const auto& entry : map) {
    const std::string key = prefix + Lower(entry.first.as<std::string>());
    const YAML::Node& value = entry.second;
    if (value.IsMap()) {
      Flatten(value, key + ".", out);
    } else if (value.IsScalar()) {
      out[key] = ScalarText(value);
    } else {
      out[key] = "";
    }
  }
}

}  // namespace

platform::Result<std::map<std::string, std::string>> ReadYamlKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull()) return keys;
    if (!root.IsMap()) return platform::Error("the document is not a mapping");
    Flatten(root, "", keys);
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return platform::Error(e.msg);
    return platform::Error("line " + std::to_string(e.mark.line + 1) + ", column " +
                           std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
  return keys;
}

}  // namespace cmd::config
