#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"

namespace cmd::project {

// Empties each named project of its flows and scripts: PUT to the projects
// URI, the name and "/clear".
Status clear(const rest::Run& run, const Args& args, std::ostream& out) {
  return forEachProject(run, out, args, rest::kClearProject, " cleared\n");
}

}  // namespace cmd::project
