/*
 * Reduces a flat map of leaf keys, in which several contexts may each have their own section, to
 * the one set of `auth` keys a run uses. ChooseContext settles the name and records a fault in
 * `problem` instead of failing; ContextKeys and ClientIDKeys then take that choice, so it has to
 * be made first, from the same keys. UnknownKeys and ContextNamesProblem need no choice and look
 * at the whole file. Nothing is kept between calls.
 */
#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "cmd/config/contexts_internal.h"
#include "cmd/config/setting_table.h"
#include "platform/base/ascii.h"
#include "platform/base/edit_distance.h"
#include "platform/base/quote.h"

namespace cmd::config {
namespace {

constexpr std::string_view kContextsKey = "contexts";
constexpr std::string_view kCurrentKey = "current-context";
// A context name names a token cache too: nothing that could leave its
// directory or meet another file's name ("." starts the lock's suffix).
constexpr size_t kMaxNameBytes = 64;
// Unknown keys are compared with the known ones by this many bytes at most.
constexpr size_t kMaxComparedBytes = 128;

bool IsAuthKey(std::string_view key) { return key == "auth" || key.starts_with("auth."); }

// "staging" for "contexts.staging" and "contexts.staging.auth.base_url";
// "" for keys outside the contexts.
std::string ContextOf(std::string_view key) {
  // The size test comes before the index, so the character after "contexts" exists when it is
  // read. Both "contexts" and "contexts." give "".
  if (!key.starts_with(kContextsKey) || key.size() <= kContextsKey.size() + 1 ||
      key[kContextsKey.size()] != '.') {
    return "";
  }
  const std::string_view rest = key.substr(kContextsKey.size() + 1);
  // Without a second dot, find returns npos and substr takes all that is left.
  return std::string(rest.substr(0, rest.find('.')));
}

// The set folds a context's many leaf keys into one name, in sorted order.
std::set<std::string> ContextNames(const std::map<std::string, std::string>& keys) {
  std::set<std::string> names;
  for (const auto& [key, value] : keys) {
    if (std::string name = ContextOf(key); !name.empty()) names.insert(std::move(name));
  }
  return names;
}

// A bare `auth` leaf counts as well, such as one written as a plain value.
bool HasTopLevelAuth(const std::map<std::string, std::string>& keys) {
  return std::any_of(keys.begin(), keys.end(), [](const auto& kv) { return IsAuthKey(kv.first); });
}

constexpr char kNameRule[] = "a context name holds only letters, digits, \"-\" and \"_\"";

// The limit counts bytes: a name of 64 passes, one of 65 does not.
bool IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return platform::ascii::IsAlnum(c) || c == '-' || c == '_'; });
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Whether the chosen context's settings are a section of `contexts` (else
// they are the file's `auth`).
bool FromContextsMap(const std::string& name, const std::map<std::string, std::string>& keys) {
  return ContextNames(keys).contains(name) && !(name == kDefaultContext && HasTopLevelAuth(keys));
}

}  // namespace

bool IsValidContextName(std::string_view name) { return IsValidName(name); }

std::optional<std::string> ContextNamesProblem(const std::map<std::string, std::string>& keys) {
  // Stops at the first bad name in sorted order.
  for (const std::string& name : ContextNames(keys)) {
    if (!IsValidName(name)) return "context " + platform::Quote(name) + ": " + kNameRule;
  }
  return std::nullopt;
}

ContextChoice ChooseContext(const std::string& flag, const std::string& variable,
                            const std::map<std::string, std::string>& keys) {
  ContextChoice choice;
  const std::set<std::string> names = ContextNames(keys);
  const bool top_level_auth = HasTopLevelAuth(keys);
  choice.known.assign(names.begin(), names.end());
  // "default" needs no section when the file has a top-level `auth` or no contexts at all. A file
  // with only contexts.staging does not get it, so a run that names no context there ends in
  // "unknown context".
  if (top_level_auth || names.empty()) {
    if (!names.contains(kDefaultContext)) choice.known.push_back(kDefaultContext);
    // The name was appended at the end: "staging", "default" becomes "default", "staging".
    std::sort(choice.known.begin(), choice.known.end());
  }
  const auto current = keys.find(std::string(kCurrentKey));
  if (!flag.empty()) {
    // Lower-cased because ReadYamlKeys lower-cases the file's keys: "Staging" finds
    // contexts.staging. The assignment replaces the whole choice, so `known` is handed on or the
    // list built above would be lost.
    choice = {platform::ascii::ToLower(flag), "--context", choice.known, std::nullopt};
  } else if (!variable.empty()) {
    choice = {platform::ascii::ToLower(variable), kContextVariable, choice.known, std::nullopt};
  } else if (current != keys.end() && !current->second.empty()) {
    choice = {platform::ascii::ToLower(current->second), std::string(kCurrentKey), choice.known,
              std::nullopt};
  } else {
    // `by` stays empty here, which leaves "(from …)" out of the messages below.
    choice.name = kDefaultContext;
  }
  const std::string from = choice.by.empty() ? "" : " (from " + choice.by + ")";
  if (!IsValidName(choice.name)) {
    choice.problem = "context " + platform::Quote(choice.name) + from + ": " + kNameRule;
  } else if (std::find(choice.known.begin(), choice.known.end(), choice.name) ==
             choice.known.end()) {
    choice.problem = "unknown context " + platform::Quote(choice.name) + from +
                     "; the file's contexts: " + Joined(choice.known);
  } else if (choice.name == kDefaultContext && top_level_auth && names.contains(kDefaultContext)) {
    // Only "default" can come from two places, so no other name needs this test.
    choice.problem = "context \"default\" is defined twice: by auth and by contexts.default";
  }
  return choice;
}

std::map<std::string, std::string> ContextKeys(const std::map<std::string, std::string>& keys,
                                               const ContextChoice& choice,
                                               std::map<std::string, std::string>& file_key_of) {
  // A problem turns both flags off, and then every `auth` key is dropped while the shared keys
  // still pass. At most one flag is true, so a section's key and a top-level one never compete for
  // the same name in `out`.
  const bool from_map = !choice.problem && FromContextsMap(choice.name, keys);
  const bool from_top = !choice.problem && !from_map;
  // The closing dot keeps "staging" from also matching the keys of "staging2".
  const std::string own = std::string(kContextsKey) + "." + choice.name + ".";
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : keys) {
    std::string used;
    if (from_map && key.starts_with(own) && IsAuthKey(std::string_view(key).substr(own.size()))) {
      // contexts.staging.auth.base_url becomes auth.base_url. A key of the section outside `auth`,
      // such as contexts.staging.logger.level, fails the test above and is skipped by the next
      // branch.
      used = key.substr(own.size());
    } else if (key == kContextsKey || !ContextOf(key).empty() || key == kCurrentKey) {
      continue;
    } else if (IsAuthKey(key) && !from_top) {
      continue;
    } else {
      used = key;
    }
    // Entries are added or replaced; what the caller's map already held is not cleared.
    file_key_of[used] = key;
    out[used] = value;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> UnknownKeys(
    const std::map<std::string, std::string>& keys) {
  std::vector<std::string> shared;
  for (const SettingSpec& setting : kSettingTable) shared.emplace_back(setting.key);
  shared.emplace_back(kCurrentKey);
  std::vector<std::pair<std::string, std::string>> unknown;
  for (const auto& [key, value] : keys) {
    // A section written as a plain value is another fault, traced as such.
    if (key == "auth" || key == "logger" || key == kContextsKey) continue;
    if (std::find(shared.begin(), shared.end(), key) != shared.end()) continue;
    // A context's key is compared with that context's keys and the shared ones.
    std::vector<std::string> candidates = shared;
    if (const std::string name = ContextOf(key); !name.empty()) {
      const std::string section = std::string(kContextsKey) + "." + name;
      // A section that is itself a leaf, such as an empty `staging:`, is not reported as an
      // unknown key.
      if (key == section || key == section + ".auth") continue;
      bool known = false;
      for (const SettingSpec& setting : kSettingTable) {
        // logger.level is not per context, so contexts.staging.logger.level is reported as
        // unknown.
        if (!setting.per_context) continue;
        candidates.push_back(section + "." + std::string(setting.key));
        known = known || key == candidates.back();
      }
      if (known) continue;
    }
    // A name longer than any key is compared by its start only.
    const std::string_view head = std::string_view(key).substr(0, kMaxComparedBytes);
    // `candidates` holds at least current-context, so the result can be dereferenced. On a tie the
    // earliest candidate wins, which puts the shared keys before the context's own.
    const auto nearest = std::min_element(
        candidates.begin(), candidates.end(), [&](const std::string& a, const std::string& b) {
          return platform::EditDistance(head, a) < platform::EditDistance(head, b);
        });
    // The key is reported in full, even when only its start was compared.
    unknown.emplace_back(key, *nearest);
  }
  return unknown;
}

std::map<std::string, std::string> ClientIDKeys(const ContextChoice& choice,
                                                const std::map<std::string, std::string>& keys) {
  const bool top_level_auth = HasTopLevelAuth(keys);
  std::map<std::string, std::string> out;
  for (const std::string& name : choice.known) {
    // The key is composed, not looked up, so the file may lack it.
    out[name] = name == kDefaultContext && top_level_auth
                    ? "auth.client_id"
                    : std::string(kContextsKey) + "." + name + ".auth.client_id";
  }
  return out;
}

}  // namespace cmd::config
