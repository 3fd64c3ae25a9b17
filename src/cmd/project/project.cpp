#include "cmd/project/project.h"

#include <utility>

#include "cmd/project/handlers.h"

namespace cmd::project {
namespace {

using platform::cli::Flag;
using platform::cli::Handler;

std::unique_ptr<Command> subcommand(std::string use, std::string short_text, std::string long_text,
                                    Handler handler) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->short_description = std::move(short_text);
  cmd->long_description = std::move(long_text);
  cmd->handler = std::move(handler);
  return cmd;
}

void textFlag(Command& cmd, std::string name, std::string shorthand, std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = std::move(shorthand);
  flag.usage = std::move(usage);
  cmd.AddLocalFlag(std::move(flag));
}

}  // namespace

std::unique_ptr<Command> NewCommand() {
  auto group = std::make_unique<Command>();
  group->use = "project";
  group->aliases = {"project"};
  group->short_description = "Update a project in the user's account";

  auto clearCmd = subcommand("clear", "Remove all content of a project",
                             "Remove all content of a project including flows and scripts", clear);
  auto createCmd = subcommand("create", "Create a new project", "Create a new project", create);
  auto deleteCmd =
      subcommand("delete", "delete a project",
                 "Delete a project and ignore if the project doesn't exist", deleteProject);
  auto exportCmd = subcommand("export", "Export content of a project into a zip archive",
                              "Export content of a project into a zip archive", exportProject);

  auto gitCmd = subcommand("git", "Run git command", "Run git command in this project", git);
  textFlag(*gitCmd, "name", "n", "project name");
  gitCmd->MarkRequired("name");

  auto importCmd = subcommand(
      "import", "Import flows and scripts into a project",
      "Import flows and scripts into a project and merge with existing content", importStatic);
  textFlag(*importCmd, "file", "f", "zip file name");
  textFlag(*importCmd, "dir", "d", "directory name to be imported");

  auto templateCmd = subcommand(
      "import-template", "Import templated flows into a project",
      "Import templated flows into a project and merge with existing content", importTemplate);
  textFlag(*templateCmd, "dir", "d", "directory where template files are stored");
  textFlag(*templateCmd, "var", "v",
           "json string '{\"FlowVar01\":\"val01\"}' to bind to fields in the template files");
  templateCmd->MarkRequired("dir");
  templateCmd->MarkRequired("var");

  auto listCmd =
      subcommand("list", "List all projects", "List all projects owned by the user", list);

  auto uploadCmd =
      subcommand("upload", "Upload files to a project",
                 "Upload files to the specified project subject to certain size limit", upload);
  textFlag(*uploadCmd, "file", "f", "file name or URL");
  textFlag(*uploadCmd, "user", "u", "username:password for URL with authentication");
  uploadCmd->MarkRequired("file");

  group->AddCommand(std::move(clearCmd));
  group->AddCommand(std::move(createCmd));
  group->AddCommand(std::move(deleteCmd));
  group->AddCommand(std::move(exportCmd));
  group->AddCommand(std::move(gitCmd));
  group->AddCommand(std::move(importCmd));
  group->AddCommand(std::move(templateCmd));
  group->AddCommand(std::move(listCmd));
  group->AddCommand(std::move(uploadCmd));
  return group;
}

}  // namespace cmd::project
