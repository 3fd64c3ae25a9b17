// A small command tree shaped like the program's own, for the framework's
// tests: a root with global flags, two groups and one runnable command.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "platform/cli/command.h"

namespace platform::cli::clitest {

// What the handlers saw.
struct Calls {
  std::string command;  // path of the handler that ran, empty if none
  Args args;
  std::string config;
  bool json = false;
};

inline Handler Recording(Calls& calls, Status result = Ok()) {
  return [&calls, result](Command& cmd, const Args& args) {
    calls.command = cmd.CommandPath();
    calls.args = args;
    calls.config = cmd.Flags().GetString("config");
    calls.json = cmd.Flags().GetBool("json");
    return result;
  };
}

inline std::unique_ptr<Command> Leaf(std::string use, std::string short_text, Handler handler) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->short_description = std::move(short_text);
  cmd->handler = std::move(handler);
  return cmd;
}

// root "app": --config/-c text, --json switch (persistent), --toggle/-t (local)
//   auth (alias auth): init, renew
//   flow (alias flow, persistent --project/-p default "default"): status, git (--name/-n required)
//   version
inline std::unique_ptr<Command> Tree(Calls& calls) {
  auto root = std::make_unique<Command>();
  root->use = "app";
  root->short_description = "app tool";
  root->long_description = "app is a tool \n\tsecond line.";
  root->AddPersistentFlag({.name = "config", .shorthand = "c", .usage = "config file"});
  root->AddPersistentFlag({.name = "json", .kind = FlagKind::Switch, .usage = "print json"});
  root->AddLocalFlag(
      {.name = "toggle", .shorthand = "t", .kind = FlagKind::Switch, .usage = "toggle"});

  auto auth = std::make_unique<Command>();
  auth->use = "auth";
  auth->aliases = {"auth"};
  auth->short_description = "Authenticate.";
  auth->AddCommand(Leaf("init", "Log in", Recording(calls)));
  auth->AddCommand(Leaf("renew", "Renew the token", Recording(calls)));
  root->AddCommand(std::move(auth));

  auto flow = std::make_unique<Command>();
  flow->use = "flow";
  flow->aliases = {"flow"};
  flow->short_description = "Control flows";
  flow->AddPersistentFlag(
      {.name = "project", .shorthand = "p", .usage = "project name", .default_value = "default"});
  flow->AddCommand(Leaf("status", "Get the status", Recording(calls)));
  auto git = Leaf("git", "Run git", Recording(calls));
  git->AddLocalFlag({.name = "name", .shorthand = "n", .usage = "project name"});
  git->AddLocalFlag({.name = "dir", .shorthand = "d", .usage = "directory"});
  git->MarkRequired("name");
  git->MarkRequired("dir");
  flow->AddCommand(std::move(git));
  root->AddCommand(std::move(flow));

  root->AddCommand(Leaf("version", "Print the version", Recording(calls)));
  return root;
}

struct Outcome {
  bool ok;
  std::string out;
  std::string err;
};

inline Outcome Exec(Command& root, const Args& args) {
  std::ostringstream out;
  std::ostringstream err;
  Status status = Execute(root, args, out, err);
  return {status.ok(), out.str(), err.str()};
}

}  // namespace platform::cli::clitest
