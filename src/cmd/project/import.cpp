#include <optional>
#include <ostream>

#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/project/pack.h"
#include "cmd/rest/operations.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/fs/fs.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;

// Sends a ZIP archive to the service, which merges it into the project: the
// `--file` archive as it is, or one packed from `--dir` into a temporary file
// that is removed on every way out.
Status importStatic(const rest::Run& run, const ImportFlags& flags, const Args& args,
                    std::ostream& out) {
  if (args.size() != 1) return Error(std::string(kNotOneProjectName));
  const std::string& project = args[0];
  const std::string& file = flags.file;
  const std::string& dir = flags.dir;

  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  platform::log::Debug("projects rest uri: " +
                       platform::Redacted(rest::URL(*session, rest::kListProjects)));
  if (file.empty() == dir.empty()) {
    return Error("invalid flags, must provide either '--file' or '--dir' flag");
  }

  std::string toSend = file;
  std::optional<platform::fs::RemoveGuard> archiveGuard;
  if (!dir.empty()) {
    auto archive =
        platform::fs::CreateTempFile("", "nimb-" + platform::fs::Base(dir) + "-", ".zip");
    if (!archive) return archive.error();
    archiveGuard.emplace(std::move(archive->guard));
    if (Status packed = zipFiles(dir, std::move(archive->fd)); !packed) return packed;
    platform::log::Debug("temporary zip file created: " + archive->path);
    toSend = archive->path;
  }

  auto sent = rest::Call(*session, rest::kImportArchive, {.project = projectPiece(project)},
                         rest::SendFile{toSend});
  if (!sent) return sent.error();
  archiveGuard.reset();  // gone before the line, which may meet a closed output
  out << "imported to " << platform::NameFor(out, project) << '\n' << std::flush;
  return platform::Ok();
}

}  // namespace cmd::project
