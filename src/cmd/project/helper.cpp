#include "cmd/project/helper.h"

#include <ostream>

#include "cmd/rest/user.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;
using platform::Result;
using platform::Status;

std::string getProjectsURI(rest::NimbSession session) {
  std::string uri = session.BaseURL + "/projects";
  platform::log::Debug("projects rest uri: " + uri);
  return uri;
}

Result<std::string> getUploadURI(rest::NimbSession session, const std::string& project,
                                 const std::string& file) {
  auto user = rest::GetUserID(session);
  if (!user) return user.error();
  std::string path = "workspace/upload/" + *user + "/" + project + "/" + file;
  platform::log::Debug("file path: " + path);
  return path;
}

Status forEachProject(platform::cli::Command& cmd, const platform::cli::Args& args,
                      ProjectCall call, std::string_view suffix, std::string_view done) {
  if (args.empty()) return Error(std::string(kNoProjectName));
  auto session = rest::New();
  if (!session) return session.error();
  const std::string projects = getProjectsURI(*session);
  for (const std::string& name : args) {
    std::string url = projects + "/" + name;
    url += suffix;
    auto body = call(*session, url);
    if (!body) return body.error();
    cmd.Out() << name << done << std::flush;
  }
  return platform::Ok();
}

}  // namespace cmd::project
