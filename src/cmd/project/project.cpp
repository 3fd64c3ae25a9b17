/*
 * Wires the `project` subcommands to their handlers and does none of their work itself.
 * Subcommands with flags get a heap-allocated struct that the flag declarations bind to and the
 * handler lambda holds by shared pointer, so parsed values reach the handler without a global. The
 * lambdas keep a reference to the caller's `run`, and ownership of each finished command then
 * moves into the group that is returned.
 */
#include "cmd/project/project.h"

#include "cmd/project/handlers.h"
#include "platform/cli/declare.h"

namespace cmd::project {

using platform::cli::MakeCommand;
using platform::cli::TextFlag;

// A handler's flags live in a struct its declarations bind, shared with the
// handler that reads them.
std::unique_ptr<Command> NewCommand(const rest::Run& run) {
  auto group = MakeCommand("project", "Update a project in the user's account");
  group->aliases = {"project"};

  // Capturing `run` by reference binds to the caller's object, not to this function's parameter,
  // so the lambda stays usable after NewCommand returns for as long as that object lives.
  auto clearCmd =
      MakeCommand("clear", "Remove all content of a project",
                  "Remove all content of a project including flows and scripts",
                  [&run](Command& cmd, const Args& args) { return clear(run, args, cmd.Out()); });
  auto createCmd =
      MakeCommand("create", "Create a new project", "Create a new project",
                  [&run](Command& cmd, const Args& args) { return create(run, args, cmd.Out()); });
  // The handler cannot share the subcommand's name because `delete` is a C++ keyword; `export`
  // below is one too.
  auto deleteCmd = MakeCommand(
      "delete", "delete a project", "Delete a project and ignore if the project doesn't exist",
      [&run](Command& cmd, const Args& args) { return deleteProject(run, args, cmd.Out()); });
  auto exportCmd = MakeCommand(
      "export", "Export content of a project into a zip archive",
      "Export content of a project into a zip archive",
      [&run](Command& cmd, const Args& args) { return exportProject(run, args, cmd.Out()); });

  // The lambda copies the shared pointer, which keeps the strings bound below alive, at the same
  // address, after this local goes out of scope.
  auto git_flags = std::make_shared<GitFlags>();
  auto gitCmd = MakeCommand(
      "git", "Run git command", "Run git command in this project",
      [&run, git_flags](Command&, const Args& args) { return git(run, *git_flags, args); });
  gitCmd->AddLocalFlag(TextFlag("name", "n", "", "project name", git_flags->name));
  // Names the flag by the text given to TextFlag above, so a rename has to change both strings.
  gitCmd->MarkRequired("name");

  // Neither import flag is marked required; which of the two was given is left for importStatic to
  // find in the struct.
  auto import_flags = std::make_shared<ImportFlags>();
  auto importCmd =
      MakeCommand("import", "Import flows and scripts into a project",
                  "Import flows and scripts into a project and merge with existing content",
                  [&run, import_flags](Command& cmd, const Args& args) {
                    return importStatic(run, *import_flags, args, cmd.Out());
                  });
  importCmd->AddLocalFlag(TextFlag("file", "f", "", "zip file name", import_flags->file));
  importCmd->AddLocalFlag(
      TextFlag("dir", "d", "", "directory name to be imported", import_flags->dir));

  auto template_flags = std::make_shared<TemplateFlags>();
  auto templateCmd =
      MakeCommand("import-template", "Import templated flows into a project",
                  "Import templated flows into a project and merge with existing content",
                  [&run, template_flags](Command& cmd, const Args& args) {
                    return importTemplate(run, *template_flags, args, cmd.Out());
                  });
  templateCmd->AddLocalFlag(
      TextFlag("dir", "d", "", "directory where template files are stored", template_flags->dir));
  templateCmd->AddLocalFlag(
      TextFlag("var", "v", "",
               "json string '{\"FlowVar01\":\"val01\"}' to bind to fields in the template files",
               template_flags->var));
  templateCmd->MarkRequired("dir");
  templateCmd->MarkRequired("var");

  // Leaves out the arguments, so extra words on the command line do not reach the list handler.
  auto listCmd = MakeCommand("list", "List all projects", "List all projects owned by the user",
                             [&run](Command& cmd, const Args&) { return list(run, cmd.Out()); });

  auto upload_flags = std::make_shared<UploadFlags>();
  auto uploadCmd =
      MakeCommand("upload", "Upload files to a project",
                  "Upload files to the specified project subject to certain size limit",
                  [&run, upload_flags](Command& cmd, const Args& args) {
                    return upload(run, *upload_flags, args, cmd.Out());
                  });
  uploadCmd->AddLocalFlag(TextFlag("file", "f", "", "file name or URL", upload_flags->file));
  uploadCmd->AddLocalFlag(TextFlag("user", "u", "", "username:password for URL with authentication",
                                   upload_flags->user));
  uploadCmd->MarkRequired("file");

  // Each move empties the local pointer, so flags and required marks have to be set before this
  // point.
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
