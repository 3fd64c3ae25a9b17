// Loading order: environment files into the process environment, then the
// first configuration file found, then for each key the file defines an
// override from NIMB_<KEY> and the expansion of environment references.
#include "cmd/config/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "cmd/config/contexts_internal.h"
#include "cmd/config/logging.h"
#include "cmd/config/setting_table.h"
#include "cmd/config/yaml_keys.h"
#include "platform/base/quote.h"
#include "platform/base/url.h"
#include "platform/dotenv/dotenv.h"
#include "platform/expand/expand.h"
#include "platform/fs/fs.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

extern char** environ;

namespace cmd::config {
namespace {

constexpr char kDebugSwitch[] = "NIMB_INTERNAL_DEBUG_ON";
constexpr char kBaseName[] = "vedorez";
constexpr const char* kExtensions[] = {"json",       "toml",  "yaml", "yml",
                                       "properties", "props", "prop", "hcl"};

// Narration of the loading, written only in debug mode.
class Narrator {
 public:
  explicit Narrator(bool on) : on_(on) {}
  void operator()(std::string_view message) const {
    if (on_) platform::log::Plain(message);
  }

 private:
  bool on_;
};

bool IsSecret(std::string_view key) {
  for (const SettingSpec& setting : kSettingTable) {
    if (setting.key == key) return setting.shown == Shown::kSecret;
  }
  return false;
}

std::optional<std::string> Getenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool SetAndNotEmpty(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0';
}

// HOME when set and not empty, else the account database's entry, else "".
std::string HomeDir() {
  if (SetAndNotEmpty("HOME")) return std::getenv("HOME");
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

std::string WorkingDir() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "";
  return buf.data();
}

// The names of the process environment's variables.
std::unordered_set<std::string> EnvironmentNameSet() {
  std::unordered_set<std::string> names;
  for (char** var = environ; var != nullptr && *var != nullptr; ++var) {
    std::string_view entry(*var);
    names.emplace(entry.substr(0, entry.find('=')));
  }
  return names;
}

// Adds "NAME=VALUE" settings whose names the environment lacks, in one step:
// setenv scans and regrows the whole environment on every call, which made
// a file of n lines cost n² steps. The texts and the table stay allocated
// for the life of the process, as the environment needs them.
void AddToEnvironment(std::vector<std::string> settings) {
  if (settings.empty()) return;
  static auto* kept = new std::deque<std::string>();
  static auto* table = new std::vector<char*>();
  std::vector<char*> next;
  for (char** var = environ; var != nullptr && *var != nullptr; ++var) next.push_back(*var);
  for (std::string& setting : settings) {
    kept->push_back(std::move(setting));
    next.push_back(kept->back().data());
  }
  next.push_back(nullptr);
  environ = next.data();
  table->swap(next);
}

// The variables that environment files of the working directory added, with
// the file each came from; empty when the working directory is the home
// directory or its ".nimb", whose files are the user's own.
struct WorkingDirVars {
  std::map<std::string, std::string> file_of;  // variable name -> file path
  std::vector<std::string> files;              // those files, in reading order
  // Every variable that any environment file added -> that file's path.
  std::map<std::string, std::string> any_file_of;
};

bool SameDir(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The largest configuration file read, and the largest environment file (as
// large as the values a valid one may hold): no file makes start-up hang or
// fill memory.
constexpr size_t kMaxConfigFile = size_t{1} << 20;
constexpr size_t kMaxEnvFile = size_t{64} << 20;

// Opens a file that a search came upon when it is a regular file (a link is
// followed). Anything else that is there (a FIFO, a device, a socket) is
// never opened in a way that can block: no descriptor, and `warnings` gets a
// line naming it (`shown`, such as "environment file /w/.env"). A directory
// gives no descriptor and no warning; a file that cannot be opened gives the
// error.
platform::Result<std::optional<platform::fs::UniqueFd>> OpenFound(
    const std::string& path, const std::string& shown, std::vector<std::string>& warnings) {
  mode_t kind = 0;
  auto opened = platform::fs::OpenFileOrDir(path, &kind);
  if (!opened) return opened.error();
  if (!opened->has_value()) {
    warnings.push_back(shown + " is a " + std::string(platform::fs::KindName(kind)) +
                       ", not a regular file: skipped");
    return std::optional<platform::fs::UniqueFd>();
  }
  if (!S_ISREG((*opened)->info.st_mode)) return std::optional<platform::fs::UniqueFd>();
  return std::optional<platform::fs::UniqueFd>(std::move((*opened)->fd));
}

// The whole text behind `fd`, failing past `limit` bytes.
platform::Result<std::string> ReadBounded(int fd, size_t limit, std::string_view limit_text) {
  platform::Result<std::string> text = platform::fs::ReadAll(fd, limit);
  if (text && text->size() > limit) {
    return platform::Error("larger than " + std::string(limit_text));
  }
  return text;
}

// Writes each warning of the loading on standard error, whatever the log
// level: a file skipped at start-up must not go unnoticed.
void WarnAlways(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    const platform::log::Level level = platform::log::GetLevel();
    if (!platform::log::Enabled(platform::log::Level::Warning)) {
      platform::log::SetLevel(platform::log::Level::Warning);
    }
    platform::log::Warning(warning);
    platform::log::SetLevel(level);
  }
}

// Sets each variable of each readable, valid file unless the environment
// already has it (even empty): the environment wins, then the earlier file.
// Only regular files are read; anything else is skipped with a warning.
WorkingDirVars LoadEnvFiles(const std::string& home, std::vector<std::string>& warnings) {
  const std::string files[] = {
      platform::fs::Join(platform::fs::Join(home, ".nimb"), std::string(kBaseName) + ".env"),
      std::string(kBaseName) + ".env",
      "/etc/nimb/" + std::string(kBaseName) + ".env",
      ".env",
  };
  const std::string cwd = WorkingDir();
  const bool cwdIsHome =
      !home.empty() && (SameDir(".", home) || SameDir(".", platform::fs::Join(home, ".nimb")));
  WorkingDirVars fromCwd;
  std::unordered_set<std::string> present = EnvironmentNameSet();
  std::vector<std::string> added;
  for (const std::string& file : files) {
    const bool inCwd = file.find('/') == std::string::npos && !cwdIsHome;
    const std::string shown =
        file.find('/') != std::string::npos || cwd.empty() ? file : platform::fs::Join(cwd, file);
    auto fd = OpenFound(file, "environment file " + shown, warnings);
    if (!fd || !fd->has_value()) continue;
    platform::Result<std::string> text = ReadBounded((*fd)->get(), kMaxEnvFile, "64 MiB");
    if (!text) continue;
    platform::Result<std::vector<platform::dotenv::Entry>> entries = platform::dotenv::Parse(*text);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // setenv refuses such names; the environment keeps its first setting.
      if (entry.key.empty() || entry.key.find('=') != std::string::npos) continue;
      if (!present.insert(entry.key).second) continue;
      added.push_back(entry.key + "=" + entry.value);
      fromCwd.any_file_of[entry.key] = shown;
      if (inCwd) {
        if (fromCwd.files.empty() || fromCwd.files.back() != shown) fromCwd.files.push_back(shown);
        fromCwd.file_of[entry.key] = shown;
      }
    }
  }
  AddToEnvironment(std::move(added));
  return fromCwd;
}

std::string EnvironmentNames() {
  std::string out = "[";
  for (char** var = environ; var != nullptr && *var != nullptr; ++var) {
    std::string_view entry(*var);
    if (out.size() > 1) out += ' ';
    out += entry.substr(0, entry.find('='));
  }
  return out + "]";
}

// The configuration directories, absolute and cleaned, first occurrence kept.
std::vector<std::string> SearchDirs(const std::string& home) {
  const std::string cwd = WorkingDir();
  std::vector<std::string> dirs;
  for (const std::string& dir :
       {platform::fs::Join(home, ".nimb"), std::string("."), std::string("/etc/nimb/")}) {
    std::string absolute = platform::fs::Clean(dir);
    if (absolute.front() != '/' && !cwd.empty()) absolute = platform::fs::Join(cwd, absolute);
    bool seen = false;
    for (const std::string& earlier : dirs) seen = seen || earlier == absolute;
    if (!seen) dirs.push_back(absolute);
  }
  return dirs;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// "[a b c]": the items between brackets, separated by blanks.
std::string BracketedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? " " : "") + items[i];
  return out + "]";
}

struct FileRead {
  std::string path;  // the file read, "" when none was found
  std::map<std::string, std::string> keys;
  std::optional<std::string> error;  // why there are no keys, as traced
  std::string cause;                 // the same without the trace's wording
};

// Reads the configuration at `path` from `fd` (at most 1 MiB).
FileRead ReadConfigText(const std::string& path, int fd) {
  platform::Result<std::string> text = ReadBounded(fd, kMaxConfigFile, "1 MiB");
  if (!text) return {path, {}, text.error().message(), text.error().message()};
  platform::Result<std::map<std::string, std::string>> keys = ReadYamlKeys(*text);
  if (!keys) {
    return {path, {}, "While parsing config: " + keys.error().message(), keys.error().message()};
  }
  // A file whose contexts could not all be chosen is not used at all, so that
  // nothing (`config contexts`, `auth logout --all`) meets such a name.
  if (std::optional<std::string> problem = ContextNamesProblem(*keys)) {
    return {path, {}, *problem, *problem};
  }
  return {path, std::move(*keys), std::nullopt, ""};
}

// A file named by --config or VEDOREZ_CONFIG: whatever it is (a pipe, as in
// --config <(make-config), is fair), read up to 1 MiB.
FileRead ReadConfigFile(const std::string& path) {
  platform::Result<platform::fs::UniqueFd> fd = platform::fs::OpenRead(path);
  if (!fd) return {path, {}, fd.error().message(), fd.error().message()};
  return ReadConfigText(path, fd->get());
}

// Finds and reads the configuration file; the error explains an empty result.
// The first regular file found is the one: anything else there (a FIFO, a
// device) is skipped with a warning.
FileRead SearchConfigFile(const std::vector<std::string>& dirs,
                          std::vector<std::string>& warnings) {
  for (const std::string& dir : dirs) {
    for (const char* ext : kExtensions) {
      const std::string path = dir + "/" + kBaseName + "." + ext;
      if (!IsFile(path)) continue;
      auto fd = OpenFound(path, "configuration file " + path, warnings);
      if (!fd) return {path, {}, fd.error().message(), fd.error().message()};
      if (fd->has_value()) return ReadConfigText(path, (*fd)->get());
    }
  }
  std::string reason = "Config File " + platform::Quote(kBaseName) + " Not Found in " +
                       platform::Quote(BracketedList(dirs));
  return {"", {}, reason, reason};
}

std::optional<std::string> FromEnvironment(std::string_view name) {
  return Getenv(std::string(name));
}

struct Overridden {
  std::string value;
  std::string variable;  // the variable that gave or emptied it; "" for none
  bool emptied = false;
};

// The variable that overrides `key` (a full key, or a prefix of one, a
// section), in its two spellings, the dotted one first: NIMB_AUTH.BASE_URL,
// then NIMB_AUTH_BASE_URL, which shells can set. "" when neither is set and
// not empty.
std::string SetOverride(const std::string& key, const platform::expand::Lookup& env) {
  const std::string dotted = OverrideVariable(key);
  std::string underscored = dotted;
  std::replace(underscored.begin(), underscored.end(), '.', '_');
  for (const std::string& name : {dotted, underscored}) {
    if (std::optional<std::string> value = env(name); value && !value->empty()) return name;
  }
  return "";
}

// The text a key takes: NIMB_<KEY> when set and not empty; else "" when
// NIMB_<shorter prefix of KEY> is; else the file's.
Overridden Override(const std::string& key, const std::string& file_value,
                    const platform::expand::Lookup& env) {
  if (std::string name = SetOverride(key, env); !name.empty()) {
    return {*env(name), name};
  }
  for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1)) {
    if (std::string name = SetOverride(key.substr(0, dot), env); !name.empty()) {
      return {"", name, true};
    }
  }
  return {file_value, ""};
}

// Warns, on standard error and whatever the log level, when a variable from
// an environment file of the working directory changed where the login or
// the requests go: running inside an untrusted checkout must not send the
// client secret elsewhere silently. `fileValues` holds the configuration
// file's own texts of the keys, `config` the outcome.
void WarnRedirects(const WorkingDirVars& fromCwd,
                   const std::map<std::string, std::string>& fileValues,
                   const Configuration& config) {
  if (fromCwd.files.empty()) return;
  struct Url {
    const char* key;
    const char* label;
    const std::string* value;
  };
  const Url urls[] = {
      {"auth.provider_url", "the provider URL", &config.Auth.ProviderURL},
      {"auth.base_url", "the base URL", &config.Auth.BaseURL},
  };
  for (const auto& [key, label, value] : urls) {
    auto it = fileValues.find(key);
    if (it == fileValues.end()) continue;
    for (const std::string& file : fromCwd.files) {
      // The value had the file's variables been left out.
      const platform::expand::Lookup without = [&](std::string_view name) {
        auto from = fromCwd.file_of.find(std::string(name));
        if (from != fromCwd.file_of.end() && from->second == file) {
          return std::optional<std::string>();
        }
        return FromEnvironment(name);
      };
      const std::string other =
          platform::expand::Expand(Override(key, it->second, without).value, without);
      if (other == *value) continue;
      const platform::log::Level level = platform::log::GetLevel();
      if (!platform::log::Enabled(platform::log::Level::Warning)) {
        platform::log::SetLevel(platform::log::Level::Warning);
      }
      platform::log::Warning("environment file " + file + " in the working directory sets " +
                             label + " to " + platform::Redacted(*value));
      platform::log::SetLevel(level);
      break;
    }
  }
}

// Overrides and expands each key's value, and says in `origins` where each
// came from; also notes, per key, the variables its value names that are not
// set.
void OverrideAndExpand(std::map<std::string, std::string>& keys, const Narrator& narrate,
                       const std::map<std::string, std::string>& env_file_of,
                       std::vector<Origin>& origins,
                       std::map<std::string, std::vector<std::string>>& unset) {
  auto fileOf = [&](const std::string& name) {
    auto it = env_file_of.find(name);
    return it == env_file_of.end() ? std::string() : it->second;
  };
  for (auto& [key, value] : keys) {
    const Overridden overridden = Override(key, value, FromEnvironment);
    const std::string& before = overridden.value;
    Origin origin{key, key, overridden.variable, overridden.emptied, fileOf(overridden.variable),
                  {}};
    std::string after = platform::expand::Expand(before, [&](std::string_view name) {
      std::optional<std::string> found = FromEnvironment(name);
      const bool seen = std::any_of(origin.references.begin(), origin.references.end(),
                                    [&](const Reference& ref) { return ref.name == name; });
      if (!seen) {
        origin.references.push_back(
            {std::string(name), found.has_value(), fileOf(std::string(name))});
      }
      if (!found) {
        std::vector<std::string>& names = unset[key];
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
      }
      return found;
    });
    origins.push_back(std::move(origin));
    if (IsSecret(key)) {
      narrate(key + ": [" + std::string(platform::kMask) + "] -> [" + std::string(platform::kMask) +
              "]\n");
    } else {
      narrate(key + ": [" + platform::Redacted(before) + "] -> [" + platform::Redacted(after) +
              "]\n");
    }
    value = std::move(after);
  }
}

// "auth" of "auth.base_url", "Auth" of "Auth.BaseURL".
std::string_view SectionOf(std::string_view name) { return name.substr(0, name.find('.')); }

// Fills the record from the keys; returns the reasons for what it could not
// fill (a section that is a plain value, a setting that is a mapping).
std::vector<std::string> Decode(const std::map<std::string, std::string>& keys,
                                Configuration& config) {
  std::vector<std::string> errors;
  std::string_view section;
  bool plain = false;  // the section is a plain value
  for (const SettingSpec& setting : kSettingTable) {
    if (SectionOf(setting.key) != section) {
      section = SectionOf(setting.key);
      plain = keys.contains(std::string(section));
      if (plain) {
        errors.push_back("'" + std::string(SectionOf(setting.field)) +
                         "' expected a map, got 'string'");
      }
    }
    if (plain) continue;
    const std::string key(setting.key);
    if (auto it = keys.find(key); it != keys.end()) {
      setting.set(config, it->second);
      continue;
    }
    auto child = keys.lower_bound(key + ".");
    if (child != keys.end() && child->first.starts_with(key + ".")) {
      errors.push_back("'" + std::string(setting.field) + "' expected a text, got a map");
    }
  }
  return errors;
}

// "{Auth:{ProviderURL:… BaseURL:…} Logger:{Level:…}}", the secret masked.
std::string Describe(const Configuration& config) {
  std::string out = "{";
  std::string_view section;
  for (const SettingSpec& setting : kSettingTable) {
    const std::string_view name = SectionOf(setting.field);
    if (name != section) {
      if (!section.empty()) out += "} ";
      out += std::string(name) + ":{";
      section = name;
    } else {
      out += ' ';
    }
    out += std::string(setting.field.substr(name.size() + 1)) + ":" +
           ShownValue(setting, config, false);
  }
  return out + "}}";
}

}  // namespace

// Each context's client ID: the run's for the chosen one, the file's value
// expanded for the others.
std::vector<ContextClient> ContextClients(const ContextChoice& choice,
                                          const std::map<std::string, std::string>& file_keys,
                                          const Configuration& config) {
  std::vector<ContextClient> clients;
  const std::map<std::string, std::string> id_keys = ClientIDKeys(choice, file_keys);
  for (const std::string& name : choice.known) {
    if (name == choice.name && !choice.problem) {
      clients.push_back({name, config.Auth.ClientID});
      continue;
    }
    auto it = file_keys.find(id_keys.at(name));
    clients.push_back({name, it == file_keys.end() ? "" : platform::expand::ExpandEnv(it->second)});
  }
  return clients;
}

// One line for each key no setting reads, the first few of them.
void WarnUnknownKeys(const std::string& file, const std::map<std::string, std::string>& keys) {
  constexpr size_t kMaxLines = 10;
  const auto unknown = UnknownKeys(keys);
  for (size_t i = 0; i < unknown.size() && i < kMaxLines; ++i) {
    platform::log::Warning("unknown key " + platform::EscapeControls(unknown[i].first) + " in " +
                           file + " (did you mean " + unknown[i].second + "?)");
  }
  if (unknown.size() > kMaxLines) {
    platform::log::Warning(std::to_string(unknown.size() - kMaxLines) + " more unknown keys in " +
                           file);
  }
}

Settings Load(std::string_view config_file, std::string_view context) {
  Settings settings;
  Configuration& config = settings.config;
  Source& source = settings.source;

  const Narrator narrate(SetAndNotEmpty(kDebugSwitch));
  // The flag wins over the variable; either replaces the search. Like the
  // debug switch, the variable counts only in the process's own environment.
  std::string named(config_file);
  std::string named_by;  // for the error of a named file that cannot be read
  if (named.empty()) {
    named = Getenv(kConfigVariable).value_or("");
    if (!named.empty()) named_by = std::string(" (named by ") + kConfigVariable + ")";
  }
  // Read, like the file's variable, before the environment files.
  const std::string context_variable = Getenv(kContextVariable).value_or("");
  const std::string home = HomeDir();
  narrate("Home dir: " + home);

  std::vector<std::string> warnings;  // files skipped, said once the logger is set up
  const WorkingDirVars fromCwd = LoadEnvFiles(home, warnings);
  narrate("ENV variables: " + EnvironmentNames());

  FileRead file;
  if (named.empty()) {
    source.searched = SearchDirs(home);
    file = SearchConfigFile(source.searched, warnings);
  } else {
    file = ReadConfigFile(named);
    if (file.error) {
      settings.file_error = platform::Error("config file " + named + named_by + ": " + file.cause);
    }
  }
  if (file.error) narrate("Error reading config file: " + *file.error);
  source.file = file.path;
  source.named = named;
  if (file.error) source.error = file.cause;
  source.context = ChooseContext(std::string(context), context_variable, file.keys);
  // Traced only for a file that has contexts: one without is traced as ever.
  if (source.context.known != std::vector<std::string>{kDefaultContext}) {
    narrate("Context: " + source.context.name +
            (source.context.problem ? " (" + *source.context.problem + ")" : ""));
  }
  std::map<std::string, std::string> file_key_of;
  std::map<std::string, std::string> keys = ContextKeys(file.keys, source.context, file_key_of);
  for (const auto& [key, value] : keys) source.keys.insert(key);

  const std::map<std::string, std::string> fileValues = keys;
  OverrideAndExpand(keys, narrate, fromCwd.any_file_of, source.origins, source.unset);
  for (Origin& origin : source.origins) origin.file_key = file_key_of[origin.key];

  const std::vector<std::string> errors = Decode(keys, config);
  config.Auth.Context = source.context.name;
  if (!errors.empty()) {
    std::string reason;
    for (const std::string& error : errors) reason += (reason.empty() ? "" : ", ") + error;
    narrate("Unable to decode into struct: " + reason);
  }
  narrate("Config file: " + Describe(config));

  source.contexts = ContextClients(source.context, file.keys, config);

  initLogger(config.Logger);
  WarnAlways(warnings);
  WarnRedirects(fromCwd, fileValues, config);
  WarnUnknownKeys(source.file, file.keys);
  return settings;
}

}  // namespace cmd::config
