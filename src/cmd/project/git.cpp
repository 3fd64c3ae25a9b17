#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "platform/base/ascii.h"
#include "platform/json/writer.h"

namespace cmd::project {

using platform::Error;
using platform::Result;

Result<GitCommand> makeGitCommand(const std::string& project, const Args& args) {
  GitCommand command;
  command.Project = project;
  if (args.empty()) return Error("no git command provided");
  command.Command = platform::ascii::ToLower(args[0]);
  if (command.Command == "pull") {
    // One operand alone is dropped: a pull names both remote and branch or neither.
    if (args.size() < 3) {
      command.Params = {{"remote", "origin"}, {"remoteBranchName", "master"}};
    } else {
      command.Params = {{"remote", args[1]}, {"remoteBranchName", args[2]}};
    }
  } else if (command.Command == "remote:add") {
    if (args.size() < 3) return Error("usage: git remote:add origin <uri>");
    command.Params = {{"name", args[1]}, {"uri", args[2]}};
  } else {
    return Error("git " + command.Command + " not supported");
  }
  return command;
}

std::string encodeGitCommand(const GitCommand& command) {
  platform::json::Writer out;
  out.BeginObject()
      .Key("project")
      .String(command.Project)
      .Key("command")
      .String(command.Command)
      .Key("params")
      .StringMap(command.Params)
      .EndObject();
  return out.str();
}

// Asks the service to run a git operation on the project named by --name.
// Every argument error comes before a token is fetched; nothing is printed.
Status git(const rest::Run& run, const GitFlags& flags, const Args& args) {
  auto command = makeGitCommand(flags.name, args);
  if (!command) return command.error();
  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  auto sent = rest::Call(*session, rest::kGit, {}, rest::SendJSON{encodeGitCommand(*command)});
  if (!sent) return sent.error();
  return platform::Ok();
}

}  // namespace cmd::project
