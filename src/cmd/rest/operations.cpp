#include "cmd/rest/operations.h"

#include <array>

#include "cmd/rest/httpwrapper.h"

namespace cmd::rest {
namespace {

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
    path.append(segmentValue(rest.substr(0, slash), params));
    if (slash == std::string_view::npos) return path;
    path += '/';
    rest.remove_prefix(slash + 1);
  }
}

std::string URL(const NimbSession& session, const Operation& op, const Params& params) {
  return session.BaseURL + "/" + Path(op, params);
}

platform::Result<std::string> Judged(const Operation& op, platform::Result<std::string> answer) {
  if (answer) return answer;
  const platform::RequestFailure* failure = answer.error().request();
  // Not reached, or no status to judge: the failure stands.
  if (failure == nullptr || failure->kind != platform::RequestFailure::Kind::Status) return answer;
  if (Judge(op.success, failure->status) == StatusOutcome::None) return std::string();
  return answer;
}

platform::Result<std::string> Call(const NimbSession& session, const Operation& op,
                                   const Params& params) {
  return Judged(op, MethodWrapper(std::string(op.method), session, URL(session, op, params)));
}

platform::Result<std::string> CallWithFile(const NimbSession& session, const Operation& op,
                                           const Params& params, const std::string& file_path) {
  return Judged(op, DataWrapper(std::string(op.method), session, URL(session, op, params),
                                std::string(op.part), file_path));
}

platform::Status CallToFile(const NimbSession& session, const Operation& op, const Params& params,
                            const std::string& file_path) {
  return GetToFileWrapper(session, URL(session, op, params), file_path);
}

}  // namespace cmd::rest
