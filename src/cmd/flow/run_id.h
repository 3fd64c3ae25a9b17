// Run IDs given on the command line (`flow tasks --run`, `flow wait --run`):
// what `flow getrun` and a wait's reports print. The service's run IDs are
// opaque words; one goes into a request's path as it is, so only a word that
// is a single path segment needing no escaping is taken, and anything else is
// refused before a request is made.
#pragma once

#include <string_view>

#include "platform/base/result.h"

namespace cmd::flow {

// Fails unless `word` is 1 to 200 characters of letters, digits, '-', '.',
// '_' and '~', and neither "." nor "..": "not a run ID: \"<word>\"".
platform::Status checkRunID(std::string_view word);

}  // namespace cmd::flow
