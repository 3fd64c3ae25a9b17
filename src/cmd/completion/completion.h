// Shell completion: the hidden `completion` command, which prints a script
// for bash, zsh or fish, and the helper mode those scripts call,
//
//   vedorez completion __complete -- <words after the program name>
//
// whose last word is the one being completed (empty after a blank). It
// prints a directive line (":words", ":files" or ":dirs": what the shell
// adds of its own) and then one candidate a line. Project and flow names
// come from the service only when the token cache holds a valid token (no
// token is ever fetched), and only when they arrive within two seconds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/rest/run.h"
#include "platform/base/result.h"
#include "platform/cli/command.h"

namespace cmd::completion {

// Builds the hidden `completion` command (listed nowhere, never suggested);
// `run`, which must outlive it, has the contexts and the token cache's
// settings.
std::unique_ptr<platform::cli::Command> NewCommand(const rest::Run& run);

// The completion script for "bash", "zsh" or "fish"; any other name fails.
platform::Result<std::string> CompletionScript(std::string_view shell);

// ---- The steps behind the helper mode ----

// Names that only the service knows.
enum class ServiceNames { None, Projects, Flows };
// What the shell completes by itself when the candidates are not all.
enum class ShellFallback { None, Files, Dirs };

struct Completion {
  std::vector<std::string> words;  // candidates from the command tree or the contexts
  ServiceNames names = ServiceNames::None;
  std::string project;  // the project whose flows are wanted
  // Service names are offered as `prefix` + name, when they begin with
  // `typed` (the partial word after the prefix).
  std::string prefix;
  std::string typed;
  ShellFallback fallback = ShellFallback::None;
};

// The --config (-c) and --context values typed before the last of `words`
// (the last of each; "" when not typed), so that candidates come from the
// cluster the command being typed would use.
struct TypedChoice {
  std::string config_file;
  std::string context;
};
TypedChoice ChoiceOnLine(const platform::cli::Command& root, const platform::cli::Args& words);

// The candidates for the last of `words` (the words after the program name)
// on the tree under `root`: subcommand names, flag names, or what a flag
// value or positional word of that command may be (for --context, those of
// `contexts` that are valid context names). Hidden commands and flags are
// never offered.
Completion Complete(const platform::cli::Command& root, const platform::cli::Args& words,
                    const std::vector<std::string>& contexts);

// The names asked for in `completion`, from the service, for the session in
// the token cache of `run`'s client; nothing (not an error) when the cache
// holds no valid token or the service does not answer within `limit`. Names
// holding a control character are dropped.
std::vector<std::string> ServiceNameList(const Completion& completion, const rest::Run& run,
                                         std::chrono::milliseconds limit);

// Runs `work` in a child process and returns the lines it printed to the
// descriptor it is given, or an error when the child fails or has not ended
// within `limit` (it is then killed).
platform::Result<std::vector<std::string>> RunBounded(
    const std::function<platform::Status(int fd)>& work, std::chrono::milliseconds limit);

}  // namespace cmd::completion
