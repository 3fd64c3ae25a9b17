// Every call the program makes to the service, each declared once as data
// (its method, its path below the session's BaseURL, the part that carries a
// file, what counts as success, whether it may be repeated), and the one
// entry that makes them: Call, which builds the URL from the path (the one
// place request URLs are built), sends the request with its payload and
// judges the answer once by the operation's rule. Many at once go through
// the same entry queued on a Fanout (fanout.h). An answer's body is read by
// the caller's decoder (decode.h and the groups' own). The fake servers of
// the service (nimb-devserver, the tests' servers) are checked against
// Operations(). The request's mechanics are underneath (httpwrapper.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cmd/rest/retry.h"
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
  // The multipart part that carries a file (SendFile); empty: none.
  std::string_view part = {};
  Success success = Success::Only200;
  // Whether a transient failure may be met by sending it again (retry.h): a
  // read may, a change is sent again only when it surely never left.
  Idempotence idempotence = Idempotence::Mutation;
};

inline constexpr Operation kCurrentUser{.name = "current user",
                                        .method = "GET",
                                        .path = "users/current",
                                        .idempotence = Idempotence::Idempotent};
inline constexpr Operation kListProjects{.name = "list projects",
                                         .method = "GET",
                                         .path = "projects",
                                         .idempotence = Idempotence::Idempotent};
inline constexpr Operation kCreateProject{
    .name = "create project", .method = "POST", .path = "projects/{project}"};
inline constexpr Operation kDeleteProject{
    .name = "delete project", .method = "DELETE", .path = "projects/{project}"};
inline constexpr Operation kClearProject{
    .name = "clear project", .method = "PUT", .path = "projects/{project}/clear"};
inline constexpr Operation kExportProject{.name = "export project",
                                          .method = "GET",
                                          .path = "projects/{project}",
                                          .idempotence = Idempotence::Idempotent};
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
inline constexpr Operation kListFlowDefinitions{.name = "list flow definitions",
                                                .method = "GET",
                                                .path = "flowDefs",
                                                .idempotence = Idempotence::Idempotent};
// "No run" is any error response short of a failure of the service itself
// or an error response of the client (401, 403).
inline constexpr Operation kLatestRun{.name = "latest run",
                                      .method = "GET",
                                      .path = "flowDefs/latest/{flow}",
                                      .success = Success::NoRunBelow500,
                                      .idempotence = Idempotence::Idempotent};
inline constexpr Operation kStartFlow{
    .name = "start flow", .method = "PUT", .path = "flowDefs/{flow}/start"};
inline constexpr Operation kStopFlow{
    .name = "stop flow", .method = "PUT", .path = "flowDefs/{flow}/stop"};
inline constexpr Operation kRunTasks{.name = "run tasks",
                                     .method = "GET",
                                     .path = "flows/{run}/mesosTasks",
                                     .idempotence = Idempotence::Idempotent};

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

// What goes with a request besides its path and token: nothing
// (std::monostate: a PUT then says its empty body is JSON), the file at
// `path` as the operation's multipart part (streamed from disk), a JSON
// body; or, for a GET, the file at `path` that takes the 200 body in place of
// memory (opened without following a symbolic link, created with mode 0644
// less the umask when missing, cut to the body's length; nothing is written
// on any other answer).
struct SendFile {
  std::string path;
};
struct SendJSON {
  std::string body;
};
struct AnswerToFile {
  std::string path;
};
using Payload = std::variant<std::monostate, SendFile, SendJSON, AnswerToFile>;

// Sends `op` with its path values and payload, and hands back its answer
// judged once by the operation's rule: the body of an answer the rule
// accepts (empty when it went to a file, and for a JSON body, whose answer
// is not read), an empty answer where the rule says "none", or else the
// status error ("<METHOD> returns non 200 status: ..." with the service's
// message, transport.h). Fails also with a transport error, or on the
// payload's file.
platform::Result<std::string> Call(const NimbSession& session, const Operation& op,
                                   const Params& params = {}, const Payload& payload = {});

}  // namespace cmd::rest
