#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"

namespace cmd::project {

// Creates each named project: POST to the projects URI and the name.
Status create(const rest::Run& run, const Args& args, std::ostream& out) {
  return forEachProject(run, out, args, rest::kCreateProject, " created\n");
}

}  // namespace cmd::project
