// The errors of commands that need settings the configuration lacks: each
// says where the program looked, or which key to add, so that the user knows
// what to do next.
#include <string>
#include <vector>

#include "cmd/config/config.h"
#include "cmd/config/setting_table.h"

namespace cmd::config {
namespace {

struct Needed {
  std::string key;
  bool empty;  // the value the key took, after overrides and expansion
  bool may_be_empty = false;
};

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

platform::Status Require(const Source& source, const std::vector<Needed>& needed) {
  if (source.file.empty()) {
    return platform::Error("no configuration file: vedorez.yml not found in " +
                           Joined(source.searched, ", ") + " (use --config FILE)");
  }
  if (source.error) return platform::Error("config file " + source.file + ": " + *source.error);
  if (source.context.problem) {
    return platform::Error("config file " + source.file + ": " + *source.context.problem);
  }
  std::vector<std::string> problems;
  for (const Needed& setting : needed) {
    if (!source.keys.contains(setting.key)) {
      problems.push_back("no " + std::string(setting.key));
      continue;
    }
    if (!setting.empty) continue;
    // An empty value is a value, unless a variable it names was not set.
    if (auto unset = source.unset.find(setting.key); unset != source.unset.end()) {
      const std::vector<std::string>& names = unset->second;
      problems.push_back(std::string(setting.key) + " names " + Joined(names, ", ") +
                         (names.size() == 1 ? ", which is" : ", which are") + " not set");
    } else if (!setting.may_be_empty) {
      problems.push_back(std::string(setting.key) + " is empty");
    }
  }
  if (problems.empty()) return platform::Ok();
  // A file with contexts says whose settings are missing.
  const bool one_context = source.context.known == std::vector<std::string>{kDefaultContext};
  return platform::Error("config file " + source.file +
                         (one_context ? "" : ", context " + source.context.name) + ": " +
                         Joined(problems, ", "));
}

}  // namespace

platform::Status RequireServiceSettings(const Settings& settings) {
  std::vector<Needed> needed;
  for (const SettingSpec& setting : kSettingTable) {
    if (setting.need == Need::kNo) continue;
    needed.push_back({std::string(setting.key), setting.value(settings.config).empty(),
                      setting.need == Need::kPresent});
  }
  return Require(settings.source, needed);
}

platform::Status RequireClientID(const Settings& settings) {
  return Require(settings.source, {{"auth.client_id", settings.config.Auth.ClientID.empty()}});
}

}  // namespace cmd::config
