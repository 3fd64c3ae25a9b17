// The token cache's sealing: a key derived once from the client secret,
// AES-256-GCM with a fresh nonce for every sealing.
#pragma once

#include "platform/base/secret.h"

namespace cmd::rest {

// Sets up the process-wide key at start-up, after the configuration is loaded;
// the key itself is derived from the configured client secret on first use
// (the configuration does not change afterwards, so the key is the same).
void InitEncryptKey();
const platform::Secret& EncryptKey();

}  // namespace cmd::rest
