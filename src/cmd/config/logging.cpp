/*
 * Configures the logger so that the warning about a bad level is written at info and without a
 * caller, before the final level and caller reporting take effect.
 */
#include "cmd/config/logging.h"

#include <unistd.h>

#include <string>

#include "platform/log/log.h"

namespace cmd::config {

void initLogger(const LoggerSection& logger) {
  namespace log = platform::log;
  log::SetOutput(STDERR_FILENO);
  log::SetReportCaller(false);
  log::Level level = log::Level::Info;
  const log::LevelParse parsed = log::ParseLevel(logger.Level);
  if (parsed.ok) {
    level = parsed.level;
  } else {
    // Written at the start-up level (info) and before callers are reported.
    log::SetLevel(log::Level::Info);
    log::Warning("Unable to parse log level: [" + parsed.error +
                 "]. Set logging level to INFO as default");
  }
  // After a failed parse this sets info again.
  log::SetLevel(level);
  log::SetReportCaller(true);
}

}  // namespace cmd::config
