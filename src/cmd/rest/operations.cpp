/*
 * Builds request URLs from the declared paths and passes the requests on to SendTo. Call joins the
 * base URL with the result of Path, which walks the path one segment at a time and swaps
 * parameters for their values. Values are not checked: an empty one leaves an empty segment.
 */
#include "cmd/rest/operations.h"

#include <array>

#include "cmd/rest/httpwrapper.h"

namespace cmd::rest {
namespace {

// The array takes its size from this list, but a new operation shows up in Operations() only once
// it is added here.
constexpr std::array kOperations{
    kCurrentUser,   kListProjects, kCreateProject, kDeleteProject, kClearProject,
    kExportProject, kGit,          kImportArchive, kUploadFile,    kListFlowDefinitions,
    kLatestRun,     kStartFlow,    kStopFlow,      kRunTasks,
};

// The value of a "{name}" path segment; a literal segment stands for itself.
std::string_view segmentValue(std::string_view segment, const Params& params) {
  if (segment == "{project}") return params.project;
  if (segment == "{user}") return params.user;
  if (segment == "{flow}") return params.flow;
  if (segment == "{run}") return params.run;
  if (segment == "{file}") return params.file;
  return segment;
}

}  // namespace

std::span<const Operation> Operations() { return kOperations; }

std::string Path(const Operation& op, const Params& params) {
  std::string path;
  std::string_view rest = op.path;
  while (true) {
    const size_t slash = rest.find('/');
    // Without a further slash, substr(0, npos) takes the whole rest. With flow f1,
    // "flowDefs/{flow}/start" grows to "flowDefs/", "flowDefs/f1/" and "flowDefs/f1/start";
    // inserted values are not scanned for parameters again.
    path.append(segmentValue(rest.substr(0, slash), params));
    if (slash == std::string_view::npos) return path;
    path += '/';
    rest.remove_prefix(slash + 1);
  }
}

std::string URL(const NimbSession& session, const Operation& op, const Params& params) {
  return session.BaseURL + "/" + Path(op, params);
}

platform::Result<std::string> Call(const NimbSession& session, const Operation& op,
                                   const Params& params, const Payload& payload) {
  return SendTo(session, op, URL(session, op, params), payload);
}

}  // namespace cmd::rest
