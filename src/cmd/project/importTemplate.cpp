/*
 * Answers with the error "not implemented", whatever the arguments.
 */
#include "cmd/project/handlers.h"

namespace cmd::project {

Status importTemplate(Command&, const Args&) { return platform::Error("not implemented"); }

}  // namespace cmd::project
