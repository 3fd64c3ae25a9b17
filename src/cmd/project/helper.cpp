/*
 * Puts project names into request paths and sends requests for them. Both the upload parameters
 * and the loop over names pass a raw name through projectPiece just before it goes into
 * rest::Params, so callers hand over names as typed and must not escape them first. getUploadURI
 * only turns the result of uploadParams into text. An error is returned to the caller at once, and
 * nothing is retried.
 */
#include "cmd/project/helper.h"

#include <ostream>

#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/user.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;
using platform::Result;
using platform::Status;

std::string projectPiece(std::string_view name) {
  std::string piece;
  for (char c : name) {
    switch (c) {
      // The escape character is itself escaped, so a project named "%23" goes out as "%2523" and
      // decodes to "%23" again, not to "#".
      case '%':
        piece += "%25";
        break;
      case '?':
        piece += "%3F";
        break;
      case '#':
        piece += "%23";
        break;
      default:
        piece += c;
    }
  }
  return piece;
}

std::string getProjectsURI(rest::NimbSession session) {
  std::string uri = rest::URL(session, rest::kListProjects);
  platform::log::Debug("projects rest uri: " + platform::Redacted(uri));
  return uri;
}

Result<rest::Params> uploadParams(const rest::NimbSession& session, const std::string& project,
                                  const std::string& file) {
  auto user = rest::GetUserID(session);
  if (!user) return user.error();
  rest::Params params{.project = projectPiece(project), .user = std::move(*user), .file = file};
  platform::log::Debug("file path: " + rest::Path(rest::kUploadFile, params));
  return params;
}

Result<std::string> getUploadURI(rest::NimbSession session, const std::string& project,
                                 const std::string& file) {
  auto params = uploadParams(session, project, file);
  if (!params) return params.error();
  return rest::Path(rest::kUploadFile, *params);
}

Status putJSONWrapper(rest::NimbSession session, const std::string& url, std::string_view body) {
  auto sent = rest::SendTo(session, rest::kGit, url, rest::SendJSON{std::string(body)});
  return sent ? platform::Ok() : Status(sent.error());
}

Status forEachProject(const rest::Run& run, std::ostream& out, const platform::cli::Args& args,
                      const rest::Operation& operation, std::string_view done) {
  if (args.empty()) return Error(std::string(kNoProjectName));
  auto session = rest::SessionFor(run);
  // Checked before the first request, so a missing session leaves each project untouched.
  if (!session) return session.error();
  platform::log::Debug("projects rest uri: " +
                       platform::Redacted(rest::URL(*session, rest::kListProjects)));
  for (const std::string& name : args) {
    auto body = rest::Call(*session, operation, {.project = projectPiece(name)});
    if (!body) return body.error();
    // Flushed per project: when a later one fails, the output already shows which were handled,
    // and those are not rolled back.
    out << platform::NameFor(out, name) << done << std::flush;
  }
  return platform::Ok();
}

}  // namespace cmd::project
