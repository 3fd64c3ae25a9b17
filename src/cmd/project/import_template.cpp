#include <ostream>

#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/project/pack.h"
#include "cmd/project/templates.h"
#include "cmd/rest/operations.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/fs/fs.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;
using platform::fs::RemoveGuard;

// Renders the templates below `--dir` with the `--var` variables, packs the
// result and sends it like `project import --dir`.
//
// The rendering goes into a new private directory inside the system
// temporary directory, at the place the work directory (the temporary
// directory joined with `--dir`) would have there; placeInside maps "." and
// leading ".." elements into it. So a run sends exactly what it rendered,
// writes nothing outside that directory, and removes everything it wrote on
// every way out. The archive keeps the name "nimb-<last element of the work
// directory>-<digits>.zip" in the temporary directory itself.
Status importTemplate(const rest::Run& run, const TemplateFlags& flags, const Args& args,
                      std::ostream& out) {
  if (args.size() != 1) return Error(std::string(kNotOneProjectName));
  const std::string& project = args[0];
  const std::string& dir = flags.dir;
  const std::string& var = flags.var;

  auto templates = getTemplates(dir);
  if (!templates) return templates.error();
  if (templates->empty()) return Error("no template files found in " + dir);
  auto vars = bindFlowVars(var);
  if (!vars) return vars.error();

  const std::string tempDir = platform::fs::TempDir();
  const std::string archiveName = platform::fs::Base(platform::fs::Join(tempDir, dir));
  if (archiveName == "/") {
    return Error("invalid --dir " + dir + ": the work directory would be the root directory");
  }
  auto renderRoot = platform::fs::MakePrivateDir(tempDir, "vedorez-template-");
  if (!renderRoot) return renderRoot.error();
  RemoveGuard renderGuard = std::move(*renderRoot);
  const std::string workDir = placeInside(renderGuard.path(), dir);
  platform::log::Debug("temporary dir: " + tempDir);
  if (Status rendered = renderTemplates(*templates, *vars, renderGuard.path()); !rendered) {
    return rendered;
  }

  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  platform::log::Debug("projects rest uri: " +
                       platform::Redacted(rest::URL(*session, rest::kListProjects)));

  auto archive = platform::fs::CreateTempFile(tempDir, "nimb-" + archiveName + "-", ".zip");
  if (!archive) return archive.error();
  if (Status packed = zipFiles(workDir, std::move(archive->fd)); !packed) return packed;
  platform::log::Debug("temporary zip file created: " + archive->path);

  auto sent = rest::Call(*session, rest::kImportArchive, {.project = projectPiece(project)},
                         rest::SendFile{archive->path});
  if (!sent) return sent.error();
  // Gone before the line, which may meet a closed output.
  archive->guard.Reset();
  renderGuard.Reset();
  out << platform::NameFor(out, archive->path) << " imported to " << platform::NameFor(out, project)
      << '\n'
      << std::flush;
  return platform::Ok();
}

}  // namespace cmd::project
