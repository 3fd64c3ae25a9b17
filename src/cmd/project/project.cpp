#include "cmd/project/project.h"

#include "cmd/project/handlers.h"
#include "platform/cli/declare.h"

namespace cmd::project {

using platform::cli::MakeCommand;
using platform::cli::TextFlag;

std::unique_ptr<Command> NewCommand() {
  auto group = MakeCommand("project", "Update a project in the user's account");
  group->aliases = {"project"};

  auto clearCmd = MakeCommand("clear", "Remove all content of a project",
                              "Remove all content of a project including flows and scripts", clear);
  auto createCmd = MakeCommand("create", "Create a new project", "Create a new project", create);
  auto deleteCmd =
      MakeCommand("delete", "delete a project",
                  "Delete a project and ignore if the project doesn't exist", deleteProject);
  auto exportCmd = MakeCommand("export", "Export content of a project into a zip archive",
                               "Export content of a project into a zip archive", exportProject);

  auto gitCmd = MakeCommand("git", "Run git command", "Run git command in this project", git);
  gitCmd->AddLocalFlag(TextFlag("name", "n", "", "project name"));
  gitCmd->MarkRequired("name");

  auto importCmd = MakeCommand(
      "import", "Import flows and scripts into a project",
      "Import flows and scripts into a project and merge with existing content", importStatic);
  importCmd->AddLocalFlag(TextFlag("file", "f", "", "zip file name"));
  importCmd->AddLocalFlag(TextFlag("dir", "d", "", "directory name to be imported"));

  auto templateCmd = MakeCommand(
      "import-template", "Import templated flows into a project",
      "Import templated flows into a project and merge with existing content", importTemplate);
  templateCmd->AddLocalFlag(TextFlag("dir", "d", "", "directory where template files are stored"));
  templateCmd->AddLocalFlag(
      TextFlag("var", "v", "",
               "json string '{\"FlowVar01\":\"val01\"}' to bind to fields in the template files"));
  templateCmd->MarkRequired("dir");
  templateCmd->MarkRequired("var");

  auto listCmd =
      MakeCommand("list", "List all projects", "List all projects owned by the user", list);

  auto uploadCmd =
      MakeCommand("upload", "Upload files to a project",
                  "Upload files to the specified project subject to certain size limit", upload);
  uploadCmd->AddLocalFlag(TextFlag("file", "f", "", "file name or URL"));
  uploadCmd->AddLocalFlag(
      TextFlag("user", "u", "", "username:password for URL with authentication"));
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
