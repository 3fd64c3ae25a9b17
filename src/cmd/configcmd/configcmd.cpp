/*
 * Renders the settings already loaded into a Run as two reports, `view` and `contexts`, each as
 * text or JSON. settings() joins the setting table with the recorded origins, and both view
 * printers work from that list, so they show the same rows in the same order. Each handler writes
 * its report first and returns contextStatus last, so an unusable context still gets its output
 * before the command fails.
 */
#include "cmd/configcmd/configcmd.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/config/config.h"
#include "cmd/config/setting_table.h"
#include "platform/base/quote.h"
#include "platform/base/secret.h"
#include "platform/base/url.h"
#include "platform/cli/declare.h"
#include "platform/json/writer.h"

namespace cmd::configcmd {
namespace {

using platform::cli::Args;
using platform::cli::Command;

// One row of the view. `origin` points into the Settings the row was built from, so a row must not
// outlive them.
struct Setting {
  std::string key;
  const config::Origin* origin;  // nullptr when the file does not set it
  std::string value;             // as shown: URLs without a password, the secret masked
};

// Gives one row per entry of kSettingTable, in table order, whether or not the setting has an
// origin. An origin whose key is not in the table gets no row, and of several with the same key
// the first is used.
std::vector<Setting> settings(const config::Settings& loaded) {
  const config::Source& source = loaded.source;
  std::vector<Setting> out;
  for (const config::SettingSpec& spec : config::kSettingTable) {
    auto origin = std::find_if(source.origins.begin(), source.origins.end(),
                               [&](const config::Origin& o) { return o.key == spec.key; });
    out.push_back({std::string(spec.key), origin == source.origins.end() ? nullptr : &*origin,
                   config::ShownValue(spec, loaded.config, true)});
  }
  return out;
}

std::string envFile(const std::string& file) { return "environment file " + file; }

// "file (contexts.prod.auth.base_url), ${SECRET} from environment file …".
std::string describeOrigin(const Setting& setting) {
  const config::Origin* origin = setting.origin;
  if (origin == nullptr) return "not set";
  std::string text;
  // An origin with a variable is described by that variable; only one without is put down to the
  // file.
  if (origin->variable.empty()) {
    text = "file";
    // The key as found in the file is added only when it differs from the setting's own key:
    // auth.base_url read from contexts.prod.auth.base_url names the longer path, while a plain
    // auth.base_url gives just "file".
    if (origin->file_key != origin->key) text += " (" + origin->file_key + ")";
  } else {
    text = (origin->emptied ? "emptied by variable " : "variable ") + origin->variable;
    if (!origin->variable_file.empty()) text += " from " + envFile(origin->variable_file);
  }
  // References follow either form. An environment file is tested before `set`, so a reference with
  // a file is reported as coming from it whatever `set` says.
  for (const config::Reference& ref : origin->references) {
    text += ", ${" + ref.name + "} ";
    text += !ref.env_file.empty() ? "from " + envFile(ref.env_file)
            : ref.set             ? std::string("from the environment")
                                  : std::string("not set");
  }
  // Escaping once at the end covers the keys, variable names and file paths joined above.
  return platform::EscapeControls(text);
}

// Gives the JSON word for an origin by the same tests, in the same order, as describeOrigin;
// `emptied` counts only when a variable is named. Keep the two in step.
std::string originKind(const config::Origin* origin) {
  if (origin == nullptr) return "unset";
  if (origin->variable.empty()) return "file";
  return origin->emptied ? "emptied" : "variable";
}

std::string contextLine(const config::ContextChoice& choice) {
  // A problem replaces the whole line, so no name is shown as if it were in use.
  if (choice.problem) return platform::EscapeControls(*choice.problem);
  return choice.name + (choice.by.empty() ? " (the default)" : " (from " + choice.by + ")");
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

void printView(const config::Settings& loaded, std::ostream& out) {
  const config::Source& source = loaded.source;
  if (source.file.empty()) {
    out << "config file: none found; searched " << joined(source.searched) << "\n";
  } else {
    out << "config file: " << source.file
        << (source.error ? " (not read: " + platform::EscapeControls(*source.error) + ")" : "")
        << "\n";
  }
  out << "context:     " << contextLine(source.context) << "\n\n";
  const std::vector<Setting> all = settings(loaded);
  size_t width = 0;
  for (const Setting& s : all) {
    width = std::max(width, s.origin == nullptr ? 1 : s.value.empty() ? 2 : s.value.size());
  }
  for (const Setting& s : all) {
    std::string value = s.origin == nullptr ? "-" : s.value.empty() ? "\"\"" : s.value;
    value = platform::EscapeControls(value);
    // Setting keys must be at most 20 characters long, or the unsigned subtraction wraps and asks
    // for a huge string. The width was measured before escaping, so an escaped value can exceed
    // it; std::min then leaves two spaces. With width 8, a value of 5 gets 5 spaces and one of 11
    // gets 2.
    out << s.key << std::string(20 - s.key.size(), ' ') << value
        << std::string(width + 2 - std::min(width, value.size()), ' ') << describeOrigin(s) << "\n";
  }
}

// Writes the same keys whatever is missing, with an empty string for an absent error, problem or
// origin text. The strings go to the JSON writer without EscapeControls, which is for the text
// view.
void printViewJson(const config::Settings& loaded, std::ostream& out) {
  const config::Source& source = loaded.source;
  platform::json::Writer w;
  w.BeginObject()
      .Key("configFile")
      .String(source.file)
      .Key("searched")
      .StringList(source.searched)
      .Key("fileError")
      .String(source.error.value_or(""))
      .Key("context")
      .String(source.context.name)
      .Key("contextFrom")
      .String(source.context.by)
      .Key("contextProblem")
      .String(source.context.problem.value_or(""))
      .Key("settings")
      .BeginArray();
  for (const Setting& s : settings(loaded)) {
    w.BeginObject().Key("key").String(s.key).Key("value").String(s.value);
    w.Key("source").String(originKind(s.origin));
    // Stands in for the missing origin of an unset setting, so that its object has the same keys
    // with empty texts and no references. `o` refers to one of the two without a copy, so `none`
    // must stay in scope until the object is written.
    const config::Origin none;
    const config::Origin& o = s.origin == nullptr ? none : *s.origin;
    w.Key("fileKey").String(o.file_key).Key("variable").String(o.variable);
    w.Key("variableFile").String(o.variable_file).Key("references").BeginArray();
    for (const config::Reference& ref : o.references) {
      w.BeginObject().Key("name").String(ref.name).Key("set").Bool(ref.set);
      w.Key("envFile").String(ref.env_file).EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndArray().EndObject();
  out << w.str() << "\n";
}

// The chosen context cannot be used: after the view that shows it, the
// command fails as the commands that need the service would.
platform::Status contextStatus(const config::Source& source) {
  if (!source.context.problem) return platform::Ok();
  return platform::Error("config file " + source.file + ": " + *source.context.problem);
}

platform::Status view(const rest::Run& run, std::ostream& out) {
  if (run.flags.json) {
    printViewJson(run.settings, out);
  } else {
    printView(run.settings, out);
  }
  return contextStatus(run.settings.source);
}

platform::Status contexts(const rest::Run& run, std::ostream& out) {
  const config::ContextChoice& choice = run.settings.source.context;
  if (run.flags.json) {
    platform::json::Writer w;
    w.BeginArray();
    for (const std::string& name : choice.known) {
      w.BeginObject().Key("name").String(name);
      // With a problem no context is marked current, even if the chosen name is in the list. The
      // text form below applies the same test.
      w.Key("current").Bool(!choice.problem && name == choice.name).EndObject();
    }
    w.EndArray();
    out << w.str() << "\n";
  } else {
    for (const std::string& name : choice.known) {
      out << (!choice.problem && name == choice.name ? "* " : "  ")
          << platform::EscapeControls(name) << "\n";
    }
  }
  return contextStatus(run.settings.source);
}

}  // namespace

// Both handlers hold `run` by reference and read its flags and settings when the command runs, not
// when the tree is built.
std::unique_ptr<Command> NewCommand(const rest::Run& run) {
  auto group = platform::cli::MakeCommand("config", "Show the configuration and its contexts");
  group->AddCommand(platform::cli::MakeCommand(
      "view", "Show the settings in use and where each comes from",
      "view shows the config file read (or the places searched), the chosen context\n"
      "and why it was chosen, and each setting with where its value came from: the\n"
      "file, an override variable, an environment variable or environment file named\n"
      "in the value. The client secret shows only as " +
          std::string(platform::kMask) +
          ". It makes no request.\n"
          "Fails, after the view, when the chosen context is not in the file.",
      [&run](Command& cmd, const Args&) { return view(run, cmd.Out()); }));
  group->AddCommand(platform::cli::MakeCommand(
      "contexts", "List the contexts of the config file",
      "contexts lists the contexts of the config file, one a line, the chosen one\n"
      "marked with \"*\". A file with only an auth section is the context default.",
      [&run](Command& cmd, const Args&) { return contexts(run, cmd.Out()); }));
  return group;
}

}  // namespace cmd::configcmd
