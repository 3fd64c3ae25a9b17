#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/fs/fs.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;

namespace {

// Exports `project` (its path piece) into `target` through a temporary file
// beside it, renamed over `target` only once the whole 200 body has arrived:
// a failed export leaves an existing file untouched and no partial one
// behind. The new file has mode 0644 less the umask.
Status downloadTo(const rest::NimbSession& session, const std::string& project,
                  const std::string& target) {
  auto temp = platform::fs::CreateTempFile(platform::fs::Dir(target),
                                           "." + platform::fs::Base(target) + ".", ".tmp");
  if (!temp) return temp.error();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(temp->fd.get(), 0644 & ~mask) != 0) {
    return platform::fs::SystemError("chmod", temp->path, errno);
  }
  if (Status closed = temp->fd.Close(); !closed) return closed;
  const rest::Params params{.project = project};
  auto got = rest::Call(session, rest::kExportProject, params, rest::AnswerToFile{temp->path});
  if (!got) return got.error();
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    return platform::fs::SystemError("rename", target, errno);
  }
  temp->guard.Release();
  return platform::Ok();
}

}  // namespace

// Saves each named project as "<name>.zip" in the working directory.
Status exportProject(const rest::Run& run, const Args& args, std::ostream& out) {
  if (args.empty()) return Error(std::string(kNoProjectName));
  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  platform::log::Debug("projects rest uri: " +
                       platform::Redacted(rest::URL(*session, rest::kListProjects)));
  for (const std::string& name : args) {
    if (Status saved = downloadTo(*session, projectPiece(name), name + ".zip"); !saved) {
      return saved;
    }
    out << platform::NameFor(out, name) << " exported\n" << std::flush;
  }
  return platform::Ok();
}

}  // namespace cmd::project
