#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"

namespace cmd::project {

// Deletes each named project: DELETE of the projects URI and the name.
Status deleteProject(const rest::Run& run, const Args& args, std::ostream& out) {
  return forEachProject(run, out, args, rest::kDeleteProject, " deleted\n");
}

}  // namespace cmd::project
