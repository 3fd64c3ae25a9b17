#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/httpwrapper.h"

namespace cmd::project {

// Creates each named project: POST to the projects URI and the name.
Status create(Command& cmd, const Args& args) {
  return forEachProject(cmd, args, rest::PostCmdWrapper, "", " created\n");
}

}  // namespace cmd::project
