// The handlers of the project subcommands, and the pure steps behind them
// that are worth testing on their own. Each handler is given the run, its
// own flags as bound by its declaration (project.cpp), its positional
// arguments and where to write.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/rest/run.h"
#include "platform/base/result.h"
#include "platform/cli/command.h"
#include "platform/fs/fs.h"
#include "platform/http/client.h"

namespace cmd::project {

using platform::Status;
using platform::cli::Args;
using platform::cli::Command;

struct GitFlags {
  std::string name;  // --name, required: the project
};
struct ImportFlags {
  std::string file;  // --file: a zip archive, or
  std::string dir;   // --dir: a directory to pack
};
struct TemplateFlags {
  std::string dir;  // --dir, required: where the templates are
  std::string var;  // --var, required: the JSON object of values
};
struct UploadFlags {
  std::string file;  // --file, required: a path or a URL
  std::string user;  // --user: "name:password" for the URL
};

Status list(const rest::Run& run, std::ostream& out);
Status create(const rest::Run& run, const Args& args, std::ostream& out);
// `delete` and `export` are C++ keywords.
Status deleteProject(const rest::Run& run, const Args& args, std::ostream& out);
Status clear(const rest::Run& run, const Args& args, std::ostream& out);
Status exportProject(const rest::Run& run, const Args& args, std::ostream& out);
Status git(const rest::Run& run, const GitFlags& flags, const Args& args);
Status importStatic(const rest::Run& run, const ImportFlags& flags, const Args& args,
                    std::ostream& out);
Status importTemplate(const rest::Run& run, const TemplateFlags& flags, const Args& args,
                      std::ostream& out);
Status upload(const rest::Run& run, const UploadFlags& flags, const Args& args, std::ostream& out);

// list: the service's answer, a JSON array of texts (null counts as empty),
// as the names sorted in ascending byte order. Anything else fails.
platform::Result<std::vector<std::string>> decodeProjectNames(std::string_view body);
// {"name":[...]} with an empty list written as null.
std::string encodeProjectJson(const std::vector<std::string>& names);

// git: the request body sent to the service.
struct GitCommand {
  std::string Project;
  std::string Command;
  std::map<std::string, std::string> Params;
};
// Builds the request from `--name` and the positional words. Only the
// command word is lower-cased; operands are sent as typed.
platform::Result<GitCommand> makeGitCommand(const std::string& project, const Args& args);
// {"project":...,"command":...,"params":{...}}, params keys ascending.
std::string encodeGitCommand(const GitCommand& command);

// upload: a `--file` value is a URL when it begins with "http://" or
// "https://", letter case counting.
bool isURL(std::string_view file);
// The name a download is saved under: the last segment of the URL's path
// (trailing "/" not counting; without user information, query or fragment),
// percent-decoded. Fails for an empty, "." or ".." name, or one holding "/"
// or NUL once decoded.
platform::Result<std::string> downloadName(std::string_view url);
// `--user` as basic-authentication credentials: cut at every ":", the first
// piece is the user name, the second the password; no ":" means an empty
// password.
platform::http::BasicAuth splitUser(std::string_view user);

// A downloaded file inside its own private directory, which is removed with
// everything in it when this goes out of scope.
struct Download {
  platform::fs::RemoveGuard dir;
  std::string path;
};
// Downloads `filename` (a URL) into a new private directory in the system
// temporary directory, named after the URL's last element. Basic
// authentication from `user` only when it is not empty. A status other than
// 200 fails and leaves nothing behind. The download goes out under the run's
// HTTP settings.
platform::Result<Download> getFromURL(const std::string& filename, const std::string& user,
                                      const rest::Run& run);

}  // namespace cmd::project
