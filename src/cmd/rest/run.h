// What one run of the program needs, built once by `main` and handed to every
// command: the loaded settings, the cache key, the environment's settings and
// the root's flags. Nothing below the commands reads the configuration, the
// environment or a global for them; tests build a Run by hand.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cmd/config/config.h"
#include "cmd/rest/http_settings.h"
#include "cmd/rest/keeper.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"
#include "platform/base/secret.h"
#include "platform/http/client.h"

namespace cmd::rest {

// The root's flags that handlers read, set by parsing before a handler runs.
// (--config and --context are not here: main finds both before parsing, as
// the configuration is loaded first.)
struct GlobalFlags {
  bool json = false;  // --json: results as one JSON text
};

struct Run {
  config::Settings settings;
  platform::Secret cache_key;  // seals the token cache: CacheKey(the client secret)
  // VEDOREZ_MIN_INTERVAL as set ("" when not): the shortest --interval, when
  // it holds a duration (lowered for a local fake server).
  std::string min_interval;
  // VEDOREZ_HTTP_RETRIES, _STALL_SECONDS, _PARALLEL, the proxy and CA
  // variables: how every request of the run goes out.
  HttpSettings http;
  GlobalFlags flags;
  // The run's renewals after a 401 (a watch makes a session per poll).
  std::shared_ptr<TokenHistory> tokens = std::make_shared<TokenHistory>();
};

// Sets `run.http` and `run.min_interval` from the program's own VEDOREZ_
// settings, the one place that reads them, and gives the HTTP engine the
// run's connection limit; called after the configuration's loading, as an
// environment file may set them.
void ReadTuning(Run& run);

// A session for a command of this run: fails first, naming what to do, when
// the configuration lacks a setting the service needs; otherwise New with
// the run's `auth` settings and cache key. A `deadline` (a command's
// --timeout) bounds every request made with the session, the token's too.
platform::Result<NimbSession> SessionFor(
    const Run& run, std::optional<platform::http::SteadyTime> deadline = std::nullopt);

// How a command line printed for the user to run begins, so that it acts on
// the cluster this run used: "vedorez", then "--config FILE" when the file
// was named (by --config or VEDOREZ_CONFIG) and "--context NAME" when the
// context was chosen by --context or VEDOREZ_CONTEXT (not by the file),
// each value quoted for the shell when it needs it.
std::string CommandPrefix(const Run& run);

}  // namespace cmd::rest
