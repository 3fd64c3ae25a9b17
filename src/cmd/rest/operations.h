// Every call the program makes to the service, each declared once as data:
// its method, its path below the session's BaseURL, the part that carries a
// file, and what counts as success (an answer's body is read by the
// caller's decoder: decode.h and the groups' own). Request URLs are built
// from these paths by URL; a flow definition's URL alone is made by
// extending the list's (flow/helper.cpp). Most operations are sent by the
// Call functions below; the list of projects goes by GetWrapper with its URL
// (project list, the completion of project names), the JSON PUT (kGit) by
// PutJSONWrapper, and the latest runs and tasks of many flows by a Fanout.
// The fake servers of the service (nimb-devserver, the tests' servers) are
// checked against Operations(). The wrappers (httpwrapper.h) are the
// mechanics underneath.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cmd/rest/session.h"
#include "cmd/rest/status_rule.h"
#include "platform/base/result.h"

namespace cmd::rest {

struct Operation {
  std::string_view name;
  std::string_view method;
  // The path below BaseURL: "/"-separated path segments, each a literal or one of
  // the parameters "{project}", "{user}", "{flow}", "{run}", "{file}".
  std::string_view path;
  // The multipart part that carries a file (CallWithFile); empty: none.
  std::string_view part = {};
  Success success = Success::Only200;
};

inline constexpr Operation kCurrentUser{
    .name = "current user", .method = "GET", .path = "users/current"};
inline constexpr Operation kListProjects{
    .name = "list projects", .method = "GET", .path = "projects"};
inline constexpr Operation kCreateProject{
    .name = "create project", .method = "POST", .path = "projects/{project}"};
inline constexpr Operation kDeleteProject{
    .name = "delete project", .method = "DELETE", .path = "projects/{project}"};
inline constexpr Operation kClearProject{
    .name = "clear project", .method = "PUT", .path = "projects/{project}/clear"};
inline constexpr Operation kExportProject{
    .name = "export project", .method = "GET", .path = "projects/{project}"};
// The service may answer a git request with any success or redirect status;
// an error response must not pass for success.
inline constexpr Operation kGit{
    .name = "git request", .method = "PUT", .path = "git", .success = Success::Below400};
inline constexpr Operation kImportArchive{.name = "import archive",
                                          .method = "PUT",
                                          .path = "projects/{project}/upload",
                                          .part = "files"};
inline constexpr Operation kUploadFile{.name = "upload file",
                                       .method = "POST",
                                       .path = "workspace/upload/{user}/{project}/{file}",
                                       .part = "file"};
inline constexpr Operation kListFlowDefinitions{
    .name = "list flow definitions", .method = "GET", .path = "flowDefs"};
// "No run" is any error response short of a failure of the service itself
// or an error response of the client (401, 403).
inline constexpr Operation kLatestRun{.name = "latest run",
                                      .method = "GET",
                                      .path = "flowDefs/latest/{flow}",
                                      .success = Success::NoRunBelow500};
inline constexpr Operation kStartFlow{
    .name = "start flow", .method = "PUT", .path = "flowDefs/{flow}/start"};
inline constexpr Operation kStopFlow{
    .name = "stop flow", .method = "PUT", .path = "flowDefs/{flow}/stop"};
inline constexpr Operation kRunTasks{
    .name = "run tasks", .method = "GET", .path = "flows/{run}/mesosTasks"};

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

// The answer of `op` made from what the status-200 wrappers (or Fanout)
// handed back for it: unchanged, but that a status error that the
// operation's rule calls "none" becomes an empty answer.
platform::Result<std::string> Judged(const Operation& op, platform::Result<std::string> answer);

// Sends `op` (no body) and hands back its answer under its rule.
// Fails with a transport error or the status error.
platform::Result<std::string> Call(const NimbSession& session, const Operation& op,
                                   const Params& params = {});

// Sends `op` with the file at `file_path` as its part.
// Fails as Call.
platform::Result<std::string> CallWithFile(const NimbSession& session, const Operation& op,
                                           const Params& params, const std::string& file_path);

// Sends `op` (a GET) and streams its 200 body into `file_path`, as
// GetToFileWrapper does. Fails as Call, or on the file.
platform::Status CallToFile(const NimbSession& session, const Operation& op, const Params& params,
                            const std::string& file_path);

}  // namespace cmd::rest
