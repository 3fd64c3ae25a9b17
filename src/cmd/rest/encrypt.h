// The token cache's sealing: a key derived from the client secret,
// AES-256-GCM with a fresh nonce for every sealing.
#pragma once

#include "platform/base/secret.h"

namespace cmd::rest {

// The cache key of a client secret: the 32 lower-case hex digits of its MD5
// (the digits themselves are the key bytes). `main` makes it once per run.
platform::Secret CacheKey(const platform::Secret& client_secret);

}  // namespace cmd::rest
