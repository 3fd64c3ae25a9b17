// The program's settings, loaded once at start-up from environment files, one
// YAML configuration file and environment variables. Loading never fails the
// program; what is missing stays empty. Files found by searching are read
// only when they are regular files (anything else is skipped with a warning,
// never opened in a way that blocks); a file named by --config or
// VEDOREZ_CONFIG may be a pipe. Every file is read up to a bound (1 MiB for a
// configuration, 64 MiB for an environment file). Every value is kept as the
// text written: nothing is read as a number. The chosen context is in
// contexts_internal.h.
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

// The context a file with only an `auth` section is, and the one used when
// nothing chooses another.
inline constexpr char kDefaultContext[] = "default";

struct AuthSection {
  std::string ProviderURL;
  std::string BaseURL;
  std::string ClientID;
  platform::Secret ClientSecret;
  // The context these settings are of; with the client ID it names the token
  // cache ("" counts as the default context).
  std::string Context;
};

struct LoggerSection {
  std::string Level;
};

struct Configuration {
  AuthSection Auth;
  LoggerSection Logger;
};

// The context chosen, why, and the contexts the file has.
struct ContextChoice {
  std::string name;  // lower case, as the file's keys are
  std::string by;    // "--context", "VEDOREZ_CONTEXT", "current-context", "" for the default
  std::vector<std::string> known;  // the file's contexts, sorted
  // Why the chosen context cannot be used (unknown, defined twice, a name
  // that cannot name a token cache); commands that need the service fail
  // with it.
  std::optional<std::string> problem;
};

// A ${NAME} reference in a setting, and where its value came from.
struct Reference {
  std::string name;
  bool set = false;      // set in the environment (after the environment files)
  std::string env_file;  // the environment file that set it; "" for the process's own
};

// Where a setting's value came from.
struct Origin {
  std::string key;       // "auth.base_url"
  std::string file_key;  // the key as the file has it ("contexts.prod.auth.base_url")
  // The override variable whose value was taken (NIMB_AUTH.BASE_URL or
  // NIMB_AUTH_BASE_URL), or the section's variable that emptied it; "" when
  // the file's value was kept.
  std::string variable;
  bool emptied = false;               // `variable` is a section's, which empties the setting
  std::string variable_file;          // the environment file that set `variable`, "" for none
  std::vector<Reference> references;  // expanded in the value, in order
};

// A context of the file and its client ID (overrides and expansion applied
// for the chosen one, expansion only for the others).
struct ContextClient {
  std::string name;
  std::string client_id;
};

// Where the settings came from, for the errors of commands that need them.
struct Source {
  std::string file;                   // the file read; "" when the search found none
  std::string named;                  // as --config or VEDOREZ_CONFIG named it; "" when searched
  std::vector<std::string> searched;  // the directories searched; empty for a named file
  std::optional<std::string> error;   // why the file gave no keys (unreadable, not YAML)
  // The full keys the file defines for the chosen context, its own as
  // "auth.…" (a file without contexts: the keys as written).
  std::set<std::string> keys;
  // The environment variables each key's value names that are not set.
  std::map<std::string, std::vector<std::string>> unset;
  ContextChoice context;
  std::vector<Origin> origins;          // of each key in `keys`, by key
  std::vector<ContextClient> contexts;  // of each context in `context.known`
};

// What loading gives a run: the settings, where they came from, and the
// error of a --config file that could not be read or parsed (commands that
// run a handler fail with it before the handler runs).
struct Settings {
  Configuration config;
  Source source;
  std::optional<platform::Error> file_error;
};

// Whether `name` may name a context: 1 to 64 letters, digits, "-" and "_"
// (what --context accepts).
bool IsValidContextName(std::string_view name);

// Loads the configuration and sets up the logger (its last step). A non-empty
// `config_file` (the --config flag, found by scanning the arguments before
// parsing), else a non-empty VEDOREZ_CONFIG, replaces the search of the
// configuration directories. A non-empty `context` (the --context flag, found
// the same way), else a non-empty VEDOREZ_CONTEXT, else the file's
// `current-context`, else "default" chooses the context whose `auth` settings
// are used; a file without `contexts` is the context "default" alone.
Settings Load(std::string_view config_file, std::string_view context = {});

// Succeeds when the settings a command needs to reach the service are there:
// `auth.provider_url`, `auth.base_url` and `auth.client_id`, each not empty,
// and `auth.client_secret`, which may be empty (a client without a secret).
// Otherwise fails saying what to do: no configuration file found (naming the
// places searched and --config), a file that could not be read, a context
// that cannot be used, or the keys that are missing or empty. A value left
// empty because a variable it names is not set ("${NIMB_CLIENT_SECRET}")
// fails naming that variable.
platform::Status RequireServiceSettings(const Settings& settings);
// The same for the client ID alone (what names the token cache).
platform::Status RequireClientID(const Settings& settings);

}  // namespace cmd::config
