/*
 * Gives commands what they derive from a Run: a session, the start of a printed command line, and
 * the settings read from the environment. SessionFor copies run.http, so ReadTuning affects only
 * sessions made after it.
 */
#include "cmd/rest/run.h"

#include <cstdlib>

#include "cmd/config/setting_table.h"
#include "platform/base/quote.h"

namespace cmd::rest {

platform::Result<NimbSession> SessionFor(const Run& run,
                                         std::optional<platform::http::SteadyTime> deadline) {
  if (platform::Status ready = config::RequireServiceSettings(run.settings); !ready) {
    return ready.error();
  }
  // A copy, so the deadline holds for this session alone and the run's settings stay as they were.
  HttpSettings http = run.http;
  http.deadline = deadline;
  return New(run.settings.config.Auth, run.cache_key, http, run.tokens);
}

std::string CommandPrefix(const Run& run) {
  const config::Source& source = run.settings.source;
  std::string prefix = "vedorez";
  if (!source.named.empty()) prefix += " --config " + platform::ShellWord(source.named);
  const config::ContextChoice& context = source.context;
  if (context.by == "--context" || context.by == config::kContextVariable) {
    prefix += " --context " + platform::ShellWord(context.name);
  }
  return prefix;
}

void ReadTuning(Run& run) {
  run.http = HttpSettings::FromEnvironment();
  platform::http::LimitConnections(run.http.parallel.connections);
  const char* min_interval = std::getenv(config::kMinIntervalVariable);
  // getenv returns null for an unset variable, which a std::string must not be assigned from.
  run.min_interval = min_interval == nullptr ? "" : min_interval;
}

}  // namespace cmd::rest
