// The configuration's settings, each named once: its key, whether each
// context has its own, what `config view` and the trace show of it, whether a
// command that needs the service requires it, and its description (the
// README's table of keys is checked against this one). Decoding, the
// unknown-key warning, `config view` and the required checks all read it.
//
// Two environment schemes exist beside each other. The configuration's
// overrides, NIMB_<KEY> (OverrideVariable), replace a value the file has.
// The program's own settings, VEDOREZ_* (kVariables), tune the program
// itself and are no configuration key.
#pragma once

#include <string>
#include <string_view>

#include "cmd/config/config.h"

namespace cmd::config {

// How a value is shown in `config view` and the loading's trace.
enum class Shown {
  kText,    // as written
  kURL,     // without a password or a query
  kSecret,  // never: the mask stands in
};

// Whether a command that needs the service requires the setting.
enum class Need {
  kNo,
  kNotEmpty,
  kPresent,  // the key must be there, its value may be empty
};

struct SettingSpec {
  std::string_view key;    // "auth.base_url"
  std::string_view field;  // "Auth.BaseURL": the record's field, as decoding errors name it
  bool per_context;        // each context has its own (only `auth` keys)
  Shown shown;
  Need need;
  std::string_view description;
  // The value, as loaded (every value is text as written).
  const std::string& (*value)(const Configuration&);
  void (*set)(Configuration&, std::string);
};

inline constexpr SettingSpec kSettingTable[] = {
    {"auth.provider_url", "Auth.ProviderURL", true, Shown::kURL, Need::kNotEmpty,
     "the OAuth provider that issues tokens",
     [](const Configuration& c) -> const std::string& { return c.Auth.ProviderURL; },
     [](Configuration& c, std::string v) { c.Auth.ProviderURL = std::move(v); }},
    {"auth.base_url", "Auth.BaseURL", true, Shown::kURL, Need::kNotEmpty,
     "the service's API, such as https://nimb.example.com/api",
     [](const Configuration& c) -> const std::string& { return c.Auth.BaseURL; },
     [](Configuration& c, std::string v) { c.Auth.BaseURL = std::move(v); }},
    {"auth.client_id", "Auth.ClientID", true, Shown::kText, Need::kNotEmpty,
     "the OAuth client's ID; it names the token cache",
     [](const Configuration& c) -> const std::string& { return c.Auth.ClientID; },
     [](Configuration& c, std::string v) { c.Auth.ClientID = std::move(v); }},
    {"auth.client_secret", "Auth.ClientSecret", true, Shown::kSecret, Need::kPresent,
     "the OAuth client's secret (may be empty), best as ${VARIABLE}",
     [](const Configuration& c) -> const std::string& { return c.Auth.ClientSecret.reveal(); },
     [](Configuration& c, std::string v) { c.Auth.ClientSecret = platform::Secret(std::move(v)); }},
    {"logger.level", "Logger.Level", false, Shown::kText, Need::kNo,
     "the least level of log lines written (trace, debug, info, warning, error; info by default)",
     [](const Configuration& c) -> const std::string& { return c.Logger.Level; },
     [](Configuration& c, std::string v) { c.Logger.Level = std::move(v); }},
};

// The override of `key` (a full key or a section) as the README names it:
// "NIMB_AUTH.BASE_URL" (NIMB_AUTH_BASE_URL is its other spelling).
std::string OverrideVariable(std::string_view key);

// The value as `config view` and the trace show it: a URL without its
// password, the secret as the mask (as "" when `empty_secret_shown` and it
// is empty).
std::string ShownValue(const SettingSpec& setting, const Configuration& config,
                       bool empty_secret_shown);

// The program's own environment settings.
inline constexpr char kConfigVariable[] = "VEDOREZ_CONFIG";
inline constexpr char kContextVariable[] = "VEDOREZ_CONTEXT";
inline constexpr char kRetriesVariable[] = "VEDOREZ_HTTP_RETRIES";
inline constexpr char kStallVariable[] = "VEDOREZ_HTTP_STALL_SECONDS";
inline constexpr char kParallelVariable[] = "VEDOREZ_HTTP_PARALLEL";
inline constexpr char kMinIntervalVariable[] = "VEDOREZ_MIN_INTERVAL";

// Every VEDOREZ_ variable the program reads (the README's table of the
// environment names each).
inline constexpr std::string_view kVariables[] = {
    kConfigVariable, kContextVariable,  kRetriesVariable,
    kStallVariable,  kParallelVariable, kMinIntervalVariable,
};

}  // namespace cmd::config
