#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"

namespace cmd::project {

// Creates each named project: POST to the projects URI and the name.
Status create(Command& cmd, const Args& args) {
  return forEachProject(cmd, args, rest::kCreateProject, " created\n");
}

}  // namespace cmd::project
