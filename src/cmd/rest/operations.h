// Every call the program makes to the service, each declared once as data:
// its method, its path below the session's BaseURL, what counts as success
// and how the answer is read. Every request URL is built here (URL), every
// operation is sent by one of the Call functions below, and the stand-ins
// of the service (nimb-devserver, the tests' servers) are checked against
// Operations(). The wrappers (httpwrapper.h) are the mechanics underneath.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::rest {

// Which statuses an operation accepts.
enum class Success {
  Only200,        // 200 is the answer; any other status is the status error
  NoRunBelow500,  // 200 is the answer; another status below 500 means "none" (empty)
  Below400,       // any success or redirect status; the answer's body is not used
};

// How the answer of an accepted request is read.
enum class Reading {
  Text,     // the body, whole, as text
  Json,     // the body, whole, for the caller's JSON decoder
  File,     // the body streams into a file
  Nothing,  // the body is not used
};

// What is sent with the request.
enum class Sent {
  Nothing,   // no body (a POST or PUT says Content-Length: 0)
  FilePart,  // one multipart part named `part`, streamed from a file
  Json,      // a JSON text
};

struct Operation {
  std::string_view name;
  std::string_view method;
  // The path below BaseURL: "/"-separated pieces, each a literal or one of
  // the parameters "{project}", "{user}", "{flow}", "{run}", "{file}".
  std::string_view path;
  Sent sent = Sent::Nothing;
  std::string_view part = {};  // the multipart part's name, for Sent::FilePart
  Success success = Success::Only200;
  Reading reading;
};

inline constexpr Operation kCurrentUser{
    .name = "current user", .method = "GET", .path = "users/current", .reading = Reading::Json};
inline constexpr Operation kListProjects{
    .name = "list projects", .method = "GET", .path = "projects", .reading = Reading::Json};
inline constexpr Operation kCreateProject{.name = "create project",
                                          .method = "POST",
                                          .path = "projects/{project}",
                                          .reading = Reading::Nothing};
inline constexpr Operation kDeleteProject{.name = "delete project",
                                          .method = "DELETE",
                                          .path = "projects/{project}",
                                          .reading = Reading::Nothing};
inline constexpr Operation kClearProject{.name = "clear project",
                                         .method = "PUT",
                                         .path = "projects/{project}/clear",
                                         .reading = Reading::Nothing};
inline constexpr Operation kExportProject{.name = "export project",
                                          .method = "GET",
                                          .path = "projects/{project}",
                                          .reading = Reading::File};
// The service may answer a git request with any success or redirect status;
// a refusal must not pass for success.
inline constexpr Operation kGit{.name = "git request",
                                .method = "PUT",
                                .path = "git",
                                .sent = Sent::Json,
                                .success = Success::Below400,
                                .reading = Reading::Nothing};
inline constexpr Operation kImportArchive{.name = "import archive",
                                          .method = "PUT",
                                          .path = "projects/{project}/upload",
                                          .sent = Sent::FilePart,
                                          .part = "files",
                                          .reading = Reading::Text};
inline constexpr Operation kUploadFile{.name = "upload file",
                                       .method = "POST",
                                       .path = "workspace/upload/{user}/{project}/{file}",
                                       .sent = Sent::FilePart,
                                       .part = "file",
                                       .reading = Reading::Text};
inline constexpr Operation kListFlowDefinitions{
    .name = "list flow definitions", .method = "GET", .path = "flowDefs", .reading = Reading::Json};
// "No run" is any refusal short of a failure of the service itself.
inline constexpr Operation kLatestRun{.name = "latest run",
                                      .method = "GET",
                                      .path = "flowDefs/latest/{flow}",
                                      .success = Success::NoRunBelow500,
                                      .reading = Reading::Text};
inline constexpr Operation kStartFlow{.name = "start flow",
                                      .method = "PUT",
                                      .path = "flowDefs/{flow}/start",
                                      .reading = Reading::Nothing};
inline constexpr Operation kStopFlow{.name = "stop flow",
                                     .method = "PUT",
                                     .path = "flowDefs/{flow}/stop",
                                     .reading = Reading::Nothing};
inline constexpr Operation kRunTasks{.name = "run tasks",
                                     .method = "GET",
                                     .path = "flows/{run}/mesosTasks",
                                     .reading = Reading::Json};

// Every operation above, once each.
std::span<const Operation> Operations();

// The values of an operation's path parameters, put into the path as they
// are: a project name that needs escaping comes already escaped.
struct Params {
  std::string project = {};
  std::string user = {};  // user ID
  std::string flow = {};  // flow identifier
  std::string run = {};   // run ID
  std::string file = {};  // file name
};

// The operation's path with its parameters filled in: relative, no leading
// "/", nothing escaped.
std::string Path(const Operation& op, const Params& params = {});

// BaseURL, "/" and Path, joined unchanged (a base URL ending in "/" gives
// "//").
std::string URL(const NimbSession& session, const Operation& op, const Params& params = {});

// What an answer with `status` is under `rule`.
enum class Verdict { Answer, None, Refused };
Verdict Judge(Success rule, int status);

// The answer of `op` made from what the status-200 wrappers (or Fanout)
// handed back for it: unchanged, but that a status error that the
// operation's rule calls "none" becomes an empty answer.
platform::Result<std::string> Judged(const Operation& op, platform::Result<std::string> answer);

// Sends `op` (Sent::Nothing) and hands back its answer under its rule.
// Fails with a transport error or the status error.
platform::Result<std::string> Call(const NimbSession& session, const Operation& op,
                                   const Params& params = {});

// Sends `op` (Sent::FilePart) with the file at `file_path` as its part.
// Fails as Call.
platform::Result<std::string> CallWithFile(const NimbSession& session, const Operation& op,
                                           const Params& params, const std::string& file_path);

// Sends `op` (Reading::File) and streams its 200 body into `file_path`, as
// GetToFileWrapper does. Fails as Call, or on the file.
platform::Status CallToFile(const NimbSession& session, const Operation& op, const Params& params,
                            const std::string& file_path);

}  // namespace cmd::rest
