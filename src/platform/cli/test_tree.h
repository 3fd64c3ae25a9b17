// A small command tree shaped like the program's own, for the framework's
// tests: a root with global flags, two groups and one runnable command.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "platform/cli/command.h"
#include "platform/cli/declare.h"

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

// root "app": --config/-c text, --json switch (persistent), --toggle/-t (local)
//   auth (alias auth): init, renew
//   flow (alias flow, persistent --project/-p default "default"): status, git (--name/-n required)
//   version
inline std::unique_ptr<Command> Tree(Calls& calls) {
  auto root = MakeCommand("app", "app tool", "app is a tool \n\tsecond line.");
  root->AddPersistentFlag(TextFlag("config", "c", "", "config file"));
  root->AddPersistentFlag(SwitchFlag("json", "", "print json"));
  root->AddLocalFlag(SwitchFlag("toggle", "t", "toggle"));

  auto auth = MakeCommand("auth", "Authenticate.");
  auth->aliases = {"auth"};
  auth->AddCommand(MakeCommand("init", "Log in", "", Recording(calls)));
  auth->AddCommand(MakeCommand("renew", "Renew the token", "", Recording(calls)));
  root->AddCommand(std::move(auth));

  auto flow = MakeCommand("flow", "Control flows");
  flow->aliases = {"flow"};
  flow->AddPersistentFlag(TextFlag("project", "p", "default", "project name"));
  flow->AddCommand(MakeCommand("status", "Get the status", "", Recording(calls)));
  auto git = MakeCommand("git", "Run git", "", Recording(calls));
  git->AddLocalFlag(TextFlag("name", "n", "", "project name"));
  git->AddLocalFlag(TextFlag("dir", "d", "", "directory"));
  git->MarkRequired("name");
  git->MarkRequired("dir");
  flow->AddCommand(std::move(git));
  root->AddCommand(std::move(flow));

  root->AddCommand(MakeCommand("version", "Print the version", "", Recording(calls)));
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
