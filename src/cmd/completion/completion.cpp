// The hidden `completion` command and the completion of one command line
// over the command tree. The tree gives the subcommands and flags; two small
// tables say which positional words and flag values are names the service
// knows, or files and directories.
#include "cmd/completion/completion.h"

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>

#include "cmd/config/config.h"
#include "cmd/rest/encrypt.h"
#include "platform/cli/declare.h"

namespace cmd::completion {
namespace {

using platform::cli::Args;
using platform::cli::Command;
using platform::cli::Flag;
using platform::cli::FlagKind;

// How long the service may take to give names before they are left out.
constexpr auto kServiceLimit = std::chrono::milliseconds(2000);
constexpr std::string_view kHelperWord = "__complete";

// Positional words that are names; `many` when more than one may be given.
struct PositionalRule {
  std::string_view path;  // command path below the root
  ServiceNames names;
  bool many;
  std::string_view unless_switch = "";  // a switch that makes the words something else
};
constexpr PositionalRule kPositionalRules[] = {
    {"project clear", ServiceNames::Projects, true},
    {"project delete", ServiceNames::Projects, true},
    {"project export", ServiceNames::Projects, true},
    {"project import", ServiceNames::Projects, false},
    {"project import-template", ServiceNames::Projects, false},
    {"project upload", ServiceNames::Projects, false},
    {"flow getrun", ServiceNames::Flows, false},
    {"flow start", ServiceNames::Flows, true},
    {"flow status", ServiceNames::Flows, true},
    {"flow stop", ServiceNames::Flows, true},
    {"flow tasks", ServiceNames::Flows, false},
    {"flow wait", ServiceNames::Flows, true, "run"},  // --run: run IDs, which no list gives
};

// Values of text flags; a rule's path covers the commands below it too.
struct FlagRule {
  std::string_view path;  // "" for every command
  std::string_view flag;
  ServiceNames names;
  ShellFallback fallback;
};
constexpr FlagRule kFlagRules[] = {
    {"", "config", ServiceNames::None, ShellFallback::Files},
    {"flow", "project", ServiceNames::Projects, ShellFallback::None},
    {"flow start", "junit", ServiceNames::None, ShellFallback::Files},
    {"flow wait", "junit", ServiceNames::None, ShellFallback::Files},
    {"project git", "name", ServiceNames::Projects, ShellFallback::None},
    {"project import", "file", ServiceNames::None, ShellFallback::Files},
    {"project import", "dir", ServiceNames::None, ShellFallback::Dirs},
    {"project import-template", "dir", ServiceNames::None, ShellFallback::Dirs},
    {"project upload", "file", ServiceNames::None, ShellFallback::Files},
};

// The command path without the root's name: "flow start", "" for the root.
std::string PathBelowRoot(const Command& cmd) {
  if (cmd.Parent() == nullptr) return "";
  const std::string above = PathBelowRoot(*cmd.Parent());
  return above.empty() ? cmd.Name() : above + " " + cmd.Name();
}

bool Covers(std::string_view rule_path, std::string_view path) {
  return rule_path.empty() || path == rule_path ||
         (path.starts_with(rule_path) && path.substr(rule_path.size()).starts_with(" "));
}

const Flag* FindFlag(const Command& cmd, std::string_view name) {
  for (const Flag* flag : cmd.VisibleFlags()) {
    if (flag->name == name) return flag;
  }
  return nullptr;
}

const Flag* FindShorthand(const Command& cmd, char letter) {
  for (const Flag* flag : cmd.VisibleFlags()) {
    if (flag->shorthand.size() == 1 && flag->shorthand[0] == letter) return flag;
  }
  return nullptr;
}

bool IsRootHelp(const Command& cmd) {
  return cmd.Parent() != nullptr && cmd.Parent()->Parent() == nullptr && cmd.Name() == "help";
}

// The subcommands a user may pick (the root's help command included).
std::vector<std::string> SubcommandNames(const Command& cmd, std::string_view typed) {
  std::vector<std::string> names;
  for (const auto& child : cmd.Children()) {
    if ((child->Available() || IsRootHelp(*child)) && child->Name().starts_with(typed)) {
      names.push_back(child->Name());
    }
  }
  return names;
}

std::vector<std::string> FlagNames(const Command& cmd, std::string_view typed) {
  std::vector<Flag*> flags = cmd.VisibleFlags();
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> names;
  for (const Flag* flag : flags) {
    if (flag->hidden) continue;
    const std::string long_form = "--" + flag->name;
    if (long_form.starts_with(typed)) names.push_back(long_form);
    const std::string short_form = "-" + flag->shorthand;
    if (!flag->shorthand.empty() && short_form.starts_with(typed)) names.push_back(short_form);
  }
  return names;
}

// The state of the words before the one being completed.
struct Line {
  const Command* cmd;
  std::vector<std::string> positional = {};
  std::map<std::string, std::string> values = {};  // the last value of each text flag
  std::vector<std::string> switches = {};          // the switches given, by long name
  const Flag* pending = nullptr;                   // a text flag still waiting for its value
  bool flags_ended = false;                        // "--" seen
};

// Reads one flag word; sets `pending` when its value is the next word.
// Unknown flags take no value.
void ReadFlag(std::string_view word, Line& line) {
  if (word.starts_with("--")) {
    const std::string_view body = word.substr(2);
    const size_t equals = body.find('=');
    const Flag* flag = FindFlag(*line.cmd, body.substr(0, equals));
    if (flag == nullptr) return;
    if (flag->kind != FlagKind::Text) {
      line.switches.push_back(flag->name);
      return;
    }
    if (equals == std::string_view::npos) {
      line.pending = flag;
    } else {
      line.values[flag->name] = std::string(body.substr(equals + 1));
    }
    return;
  }
  // A cluster of one-letter flags: switches, then perhaps a text flag whose
  // value is the rest of the word (after an optional "=") or the next word.
  for (size_t i = 1; i < word.size(); ++i) {
    const Flag* flag = FindShorthand(*line.cmd, word[i]);
    if (flag == nullptr) return;
    if (flag->kind != FlagKind::Text) {
      line.switches.push_back(flag->name);
      continue;
    }
    std::string_view rest = word.substr(i + 1);
    if (rest.starts_with("=")) rest.remove_prefix(1);
    if (i + 1 == word.size()) {
      line.pending = flag;
    } else {
      line.values[flag->name] = std::string(rest);
    }
    return;
  }
}

// Follows the words as the command line would be run: the first plain word
// at each level selects a subcommand until one names none.
Line ReadLine(const Command& root, const Args& words) {
  Line line{.cmd = &root};
  bool searching = true;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (line.pending != nullptr) {
      line.values[line.pending->name] = word;
      line.pending = nullptr;
    } else if (!line.flags_ended && word == "--") {
      line.flags_ended = true;
      searching = false;
    } else if (!line.flags_ended && word.size() > 1 && word[0] == '-') {
      ReadFlag(word, line);
    } else if (const Command* child = searching ? line.cmd->FindChild(word) : nullptr) {
      line.cmd = child;
    } else {
      searching = false;
      line.positional.push_back(word);
    }
  }
  return line;
}

Completion ValueCompletion(const Line& line, const Flag& flag, std::string prefix,
                           std::string typed, const std::vector<std::string>& contexts) {
  Completion completion;
  const std::string path = PathBelowRoot(*line.cmd);
  for (const FlagRule& rule : kFlagRules) {
    if (rule.flag != flag.name || !Covers(rule.path, path)) continue;
    completion.names = rule.names;
    completion.fallback = rule.fallback;
    break;
  }
  if (flag.name == "context") {
    // Only names --context accepts: a file's key may hold anything.
    for (const std::string& name : contexts) {
      if (name.starts_with(typed) && config::IsValidContextName(name)) {
        completion.words.push_back(prefix + name);
      }
    }
  }
  completion.prefix = std::move(prefix);
  completion.typed = std::move(typed);
  return completion;
}

Completion PositionalCompletion(const Line& line, const std::string& typed) {
  Completion completion;
  completion.typed = typed;
  const Command& cmd = *line.cmd;
  if (line.positional.empty() && !line.flags_ended && !cmd.Children().empty()) {
    completion.words = SubcommandNames(cmd, typed);
    return completion;
  }
  if (IsRootHelp(cmd)) {
    // help's words are a command path.
    const Command* topic = cmd.Parent();
    for (const std::string& word : line.positional) {
      topic = topic->FindChild(word);
      if (topic == nullptr) return completion;
    }
    completion.words = SubcommandNames(*topic, typed);
    return completion;
  }
  const std::string path = PathBelowRoot(cmd);
  for (const PositionalRule& rule : kPositionalRules) {
    if (rule.path != path || (!rule.many && !line.positional.empty())) continue;
    if (std::find(line.switches.begin(), line.switches.end(), rule.unless_switch) !=
        line.switches.end()) {
      continue;
    }
    completion.names = rule.names;
  }
  if (completion.names == ServiceNames::Flows) {
    auto given = line.values.find("project");
    const Flag* project = FindFlag(cmd, "project");
    completion.project = given != line.values.end() ? given->second
                         : project != nullptr       ? project->default_value
                                                    : "";
  }
  return completion;
}

std::string_view DirectiveOf(ShellFallback fallback) {
  switch (fallback) {
    case ShellFallback::Files:
      return ":files";
    case ShellFallback::Dirs:
      return ":dirs";
    case ShellFallback::None:
      break;
  }
  return ":words";
}

// `completion __complete [--] words...`: never fails, whatever it is given.
// Candidates come from the file and context that the line chooses, else
// (as for any run) from the variables and the file's current-context.
void PrintCandidates(const rest::Run& run, Command& cmd, const Args& words, std::ostream& out) {
  const TypedChoice typed = ChoiceOnLine(cmd.Root(), words);
  std::optional<rest::Run> chosen;
  if (!typed.config_file.empty() || !typed.context.empty()) {
    chosen = run;
    chosen->settings = config::Load(typed.config_file, typed.context);
    chosen->cache_key = rest::CacheKey(chosen->settings.config.Auth.ClientSecret);
  }
  const rest::Run& used = chosen ? *chosen : run;
  Completion completion = Complete(cmd.Root(), words, used.settings.source.context.known);
  std::vector<std::string> names = ServiceNameList(completion, used, kServiceLimit);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  out << DirectiveOf(completion.fallback) << '\n';
  for (const std::string& word : completion.words) out << word << '\n';
  for (const std::string& name : names) {
    if (name.starts_with(completion.typed)) out << completion.prefix << name << '\n';
  }
  out << std::flush;
}

platform::Status completionFunc(const rest::Run& run, Command& cmd, const Args& args) {
  if (!args.empty() && args[0] == kHelperWord) {
    PrintCandidates(run, cmd, Args(args.begin() + 1, args.end()), cmd.Out());
    return platform::Ok();
  }
  if (args.size() != 1) return platform::Error("must specify ONE shell: bash, zsh or fish");
  auto script = CompletionScript(args[0]);
  if (!script) return script.error();
  cmd.Out() << *script << std::flush;
  return platform::Ok();
}

}  // namespace

TypedChoice ChoiceOnLine(const Command& root, const Args& words) {
  const Line line = ReadLine(root, words);
  TypedChoice choice;
  if (auto file = line.values.find("config"); file != line.values.end()) {
    choice.config_file = file->second;
  }
  if (auto context = line.values.find("context"); context != line.values.end()) {
    choice.context = context->second;
  }
  return choice;
}

Completion Complete(const Command& root, const Args& words,
                    const std::vector<std::string>& contexts) {
  const std::string typed = words.empty() ? "" : words.back();
  const Line line = ReadLine(root, words);
  if (line.pending != nullptr) return ValueCompletion(line, *line.pending, "", typed, contexts);
  if (!line.flags_ended && typed.starts_with("-")) {
    const size_t equals = typed.find('=');
    if (typed.starts_with("--") && equals != std::string::npos) {
      const Flag* flag = FindFlag(*line.cmd, std::string_view(typed).substr(2, equals - 2));
      if (flag == nullptr || flag->kind != FlagKind::Text) return Completion{};
      return ValueCompletion(line, *flag, typed.substr(0, equals + 1), typed.substr(equals + 1),
                             contexts);
    }
    Completion completion;
    completion.words = FlagNames(*line.cmd, typed);
    return completion;
  }
  return PositionalCompletion(line, typed);
}

std::unique_ptr<Command> NewCommand(const rest::Run& run) {
  auto command = platform::cli::MakeCommand(
      "completion [bash|zsh|fish]", "Print a shell completion script",
      "Print the completion script of vedorez for bash, zsh or fish.\n\n"
      "bash:  source <(vedorez completion bash)\n"
      "zsh:   vedorez completion zsh > \"${fpath[1]}/_vedorez\"\n"
      "fish:  vedorez completion fish > ~/.config/fish/completions/vedorez.fish",
      [&run](Command& cmd, const Args& args) { return completionFunc(run, cmd, args); });
  command->hidden = true;
  // Scripts and candidates do not need a readable configuration.
  command->before_handler = [](Command&) { return platform::Ok(); };
  return command;
}

}  // namespace cmd::completion
