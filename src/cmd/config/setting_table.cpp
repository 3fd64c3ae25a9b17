/*
 * Derives two texts from a setting: the name of its overriding environment variable, and the form
 * in which its value is shown.
 */
#include "cmd/config/setting_table.h"

#include <string>

#include "platform/base/ascii.h"
#include "platform/base/url.h"

namespace cmd::config {

std::string OverrideVariable(std::string_view key) {
  return "NIMB_" + platform::ascii::ToUpper(std::string(key));
}

std::string ShownValue(const SettingSpec& setting, const Configuration& config,
                       bool empty_secret_shown) {
  const std::string& value = setting.value(config);
  switch (setting.shown) {
    case Shown::kURL:
      return platform::Redacted(value);
    case Shown::kSecret:
      // Unless `empty_secret_shown` is set, an empty secret gets the mask too.
      return empty_secret_shown && value.empty() ? "" : std::string(platform::kMask);
    case Shown::kText:
      break;
  }
  return value;
}

}  // namespace cmd::config
