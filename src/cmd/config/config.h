// The program's settings, loaded once at start-up from environment files, one
// YAML configuration file and environment variables. Loading never fails the
// program; what is missing stays empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::config {

struct AuthSection {
  std::string ProviderURL;
  std::string BaseURL;
  std::string ClientID;
  platform::Secret ClientSecret;
};

struct LoggerSection {
  std::string Level;
};

struct Configuration {
  AuthSection Auth;
  LoggerSection Logger;
};

// The process-wide configuration, read-only after Load.
const Configuration& Config();

// Loads the configuration and sets up the logger (its last step). A non-empty
// `config_file` (the --config flag, found by scanning the arguments before
// parsing) replaces the search of the configuration directories.
void Load(std::string_view config_file);

// The error of a --config file that could not be read or parsed; commands
// that run a handler fail with it before the handler runs.
const std::optional<platform::Error>& ConfigFileError();

}  // namespace cmd::config
