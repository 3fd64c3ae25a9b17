#include "cmd/project/helper.h"

#include <ostream>

#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/transport.h"
#include "cmd/rest/user.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/http/client.h"
#include "platform/http/trace.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;
using platform::Result;
using platform::Status;

std::string projectPiece(std::string_view name) {
  std::string piece;
  for (char c : name) {
    switch (c) {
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
  std::string uri = session.BaseURL + "/projects";
  platform::log::Debug("projects rest uri: " + platform::Redacted(uri));
  return uri;
}

Result<std::string> getUploadURI(rest::NimbSession session, const std::string& project,
                                 const std::string& file) {
  auto user = rest::GetUserID(session);
  if (!user) return user.error();
  std::string path = "workspace/upload/" + *user + "/" + projectPiece(project) + "/" + file;
  platform::log::Debug("file path: " + path);
  return path;
}

Status putJSONWrapper(rest::NimbSession session, const std::string& url, std::string_view body) {
  namespace http = platform::http;
  http::Request request;
  request.method = "PUT";
  request.url = url;
  request.user_agent = rest::UserAgent();
  request.body = std::string(body);
  request.headers = {{"Authorization", "Bearer"},
                     {"Content-Type", "application/json; charset=utf-8"}};
  // The answer's body is never used but for a refusal's explanation.
  request.read_body = http::ReadBody::OnlyOn200;
  platform::log::Debug("request header: " + http::FormatHeaders(http::Masked(request.headers)));
  auto response = rest::Transfer(request, &session);
  if (!response) return response.error();
  platform::log::Debug("response header: " + http::FormatHeaders(http::Masked(response->headers)));
  platform::log::Debug("response status: " + std::to_string(response->status_code));
  // The service may answer a git request with any success or redirect
  // status; a refusal must not pass for success.
  if (response->status_code >= 400) return rest::StatusError("PUT", *response, &session);
  return platform::Ok();
}

Status forEachProject(const rest::Run& run, std::ostream& out, const platform::cli::Args& args,
                      ProjectCall call, std::string_view suffix, std::string_view done) {
  if (args.empty()) return Error(std::string(kNoProjectName));
  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  const std::string projects = getProjectsURI(*session);
  for (const std::string& name : args) {
    std::string url = projects + "/" + projectPiece(name);
    url += suffix;
    auto body = call(*session, url);
    if (!body) return body.error();
    out << platform::NameFor(out, name) << done << std::flush;
  }
  return platform::Ok();
}

}  // namespace cmd::project
