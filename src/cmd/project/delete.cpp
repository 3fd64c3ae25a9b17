#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"

namespace cmd::project {

// Deletes each named project: DELETE of the projects URI and the name.
Status deleteProject(Command& cmd, const Args& args) {
  return forEachProject(cmd, args, rest::kDeleteProject, " deleted\n");
}

}  // namespace cmd::project
