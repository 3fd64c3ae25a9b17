#pragma once

#include <string>

#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::rest {

// The ID of the user the session's token belongs to (GET users/current).
// An absent or null "id" gives an empty ID.
platform::Result<std::string> GetUserID(const NimbSession& session);

}  // namespace cmd::rest
