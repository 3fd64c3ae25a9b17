// Shared pieces of the project commands: the project URLs, the JSON PUT of
// the git command, and the loop of the commands that act on each named
// project in turn.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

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

// The session's BaseURL, "/" and "projects", joined unchanged (a base URL
// ending in "/" gives "//projects"). Cannot fail.
std::string getProjectsURI(rest::NimbSession session);

// "workspace/upload/<user ID>/<project>/<file>", relative (no base URL, no
// leading "/"), pieces unchanged but for the project (see projectPiece). Fails with the user
// lookup's error.
platform::Result<std::string> getUploadURI(rest::NimbSession session, const std::string& project,
                                           const std::string& file);

// Sends one authenticated PUT with `body` as JSON to `url`; the response body
// is not read. Fails when the request cannot be built or sent, and when the
// answer's status is 400 or above (the PUT status error); any status below
// 400 is a success.
platform::Status putJSONWrapper(rest::NimbSession session, const std::string& url,
                                std::string_view body);

// One request per project name, in order, to the projects URI, "/", the
// name and `suffix`; prints the name and `done` ("<name> created\n") after
// each success and stops at the first failure. Fails without a session when
// `args` is empty.
using ProjectCall = platform::Result<std::string> (*)(const rest::NimbSession&, const std::string&);
platform::Status forEachProject(const rest::Run& run, std::ostream& out,
                                const platform::cli::Args& args, ProjectCall call,
                                std::string_view suffix, std::string_view done);

inline constexpr std::string_view kNoProjectName = "must specify at least one project name";
inline constexpr std::string_view kNotOneProjectName = "must specify ONE project name";

}  // namespace cmd::project
