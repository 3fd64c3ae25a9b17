// The logger set-up that ends the configuration loading.
#pragma once

namespace cmd::config {

// Sets the process-wide logger from Config().Logger.Level: text lines on
// standard error at that level, or at info with a warning when the setting is
// empty or not a level name; from then on every line names its caller.
void initLogger();

}  // namespace cmd::config
