// Shared pieces of the project commands: the project names in request
// paths, the projects URL, the upload path, the JSON PUT of the git command,
// and the loop of the commands that act on each named project in turn.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cmd/rest/operations.h"
#include "cmd/rest/run.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/cli/command.h"

namespace cmd::project {

// A project name as it goes into a request path: unchanged but for "%", "?"
// and "#", written as %25, %3F and %23. Those three would otherwise make the
// URL name another project ("h#x" would address "h", "q?x" would address
// "q"), and a delete or clear would act on it. A "/" still adds path levels.
std::string projectPiece(std::string_view name);

// The URL of the list-projects operation: the session's BaseURL, "/" and
// "projects", joined unchanged (a base URL ending in "/" gives
// "//projects"), traced as "projects rest uri: " (the project commands write
// that trace themselves before they call). Cannot fail.
std::string getProjectsURI(rest::NimbSession session);

// The parameters of the upload-file operation: the session's user ID, the
// project's piece (projectPiece) and `file`, unchanged; traces the path.
// Fails with the user lookup's error.
platform::Result<rest::Params> uploadParams(const rest::NimbSession& session,
                                            const std::string& project, const std::string& file);

// "workspace/upload/<user ID>/<project>/<file>": the upload-file
// operation's path for uploadParams, relative (no base URL, no leading "/").
// Fails as uploadParams.
platform::Result<std::string> getUploadURI(rest::NimbSession session, const std::string& project,
                                           const std::string& file);

// The git request (rest::kGit) with `body` as its JSON, sent to `url` (what
// rest::Call does with a JSON payload, the URL given); the response body is
// not read. Fails when the request cannot be built or sent, and when the
// answer's status is 400 or above (the PUT status error).
platform::Status putJSONWrapper(rest::NimbSession session, const std::string& url,
                                std::string_view body);

// `operation` (one that sends nothing) for each project name, in order;
// prints the name and `done` ("<name> created\n") after each success and
// stops at the first failure. Fails without a session when `args` is empty.
platform::Status forEachProject(const rest::Run& run, std::ostream& out,
                                const platform::cli::Args& args, const rest::Operation& operation,
                                std::string_view done);

inline constexpr std::string_view kNoProjectName = "must specify at least one project name";
inline constexpr std::string_view kNotOneProjectName = "must specify ONE project name";

}  // namespace cmd::project
