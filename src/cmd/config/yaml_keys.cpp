#include "cmd/config/yaml_keys.h"

#include <yaml-cpp/yaml.h>

#include <map>
#include <string>

#include "platform/base/ascii.h"
#include "platform/base/quote.h"

namespace cmd::config {
namespace {

bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Every setting is text: a scalar keeps the text it was written with, so
// "0123456789", "0x1F", "1e3" and "True" stay as they are (resolving them as
// numbers would change a secret or an ID). Only a plain null ("~", "null",
// nothing at all) is no text.
std::string ScalarText(const YAML::Node& node) {
  // "?" marks a plain scalar; "!" a quoted one; anything else an explicit tag.
  if (node.Tag() == "?" && IsNull(node.Scalar())) return "";
  return node.Scalar();
}

// Aliases let a small file name one mapping many times over, or inside
// itself: the walk is bounded in depth and in the entries it visits.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxEntries = 100000;

platform::Status Flatten(const YAML::Node& map, const std::string& prefix,
                         std::map<std::string, std::string>& out, int depth, size_t& visited) {
  if (depth > kMaxDepth) return platform::Error("mappings nested too deeply");
  // Keys are matched without regard to case: two that differ only in case
  // would merge silently.
  std::map<std::string, std::string> spelled;
  for (const auto& entry : map) {
    if (++visited > kMaxEntries) return platform::Error("too many entries");
    const std::string written = entry.first.as<std::string>();
    const std::string lower = platform::ascii::ToLower(written);
    const auto [seen, fresh] = spelled.emplace(lower, written);
    if (!fresh && seen->second != written) {
      return platform::Error("keys " + platform::Quote(prefix + seen->second) + " and " +
                             platform::Quote(prefix + written) + " differ only in case");
    }
    const std::string key = prefix + lower;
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
