// The logger set-up that ends the configuration loading.
#pragma once

#include "cmd/config/config.h"

namespace cmd::config {

// Sets the process-wide logger from `logger.Level`: text lines on
// standard error at that level, or at info with a warning when the setting is
// empty or not a level name; from then on every line names its caller.
void initLogger(const LoggerSection& logger);

}  // namespace cmd::config
