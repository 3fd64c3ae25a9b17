#include "cmd/rest/run.h"

namespace cmd::rest {

platform::Result<NimbSession> SessionFor(const Run& run) {
  if (platform::Status ready = config::RequireServiceSettings(run.settings); !ready) {
    return ready.error();
  }
  return New(run.settings.config.Auth, run.cache_key, run.http, run.tokens);
}

}  // namespace cmd::rest
