// The program's settings, loaded once at start-up from environment files, one
// YAML configuration file and environment variables. Loading never fails the
// program; what is missing stays empty.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
// parsing), else a non-empty VEDOREZ_CONFIG, replaces the search of the
// configuration directories.
void Load(std::string_view config_file);

// Where the settings came from, for the errors of commands that need them.
struct Source {
  std::string file;                   // the file read; "" when the search found none
  std::vector<std::string> searched;  // the directories searched; empty for a named file
  std::optional<std::string> error;   // why the file gave no keys (unreadable, not YAML)
  std::set<std::string> keys;         // the full keys the file defines
  // The environment variables each key's value names that are not set.
  std::map<std::string, std::vector<std::string>> unset;
};
const Source& ConfigSource();

// Succeeds when the settings a command needs to reach the service are there:
// `auth.provider_url`, `auth.base_url` and `auth.client_id`, each not empty,
// and `auth.client_secret`, which may be empty (a client without a secret).
// Otherwise fails saying what to do: no configuration file found (naming the
// places searched and --config), a file that could not be read, or the keys
// that are missing or empty. A value left empty because a variable it names
// is not set ("${NIMB_CLIENT_SECRET}") fails naming that variable.
platform::Status RequireServiceSettings();
// The same for the client ID alone (what names the token cache).
platform::Status RequireClientID();

// The error of a --config file that could not be read or parsed; commands
// that run a handler fail with it before the handler runs.
const std::optional<platform::Error>& ConfigFileError();

}  // namespace cmd::config
