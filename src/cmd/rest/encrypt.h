// The token cache's sealing: a key derived once from the client secret,
// AES-256-GCM with a fresh nonce for every sealing.
#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

// MD5 of the client secret as 32 lower-case hex ASCII bytes.
platform::Secret createEncryptKey(const platform::Secret& client_secret);
// Sets up the process-wide key at start-up, after the configuration is loaded;
// the key itself is derived from the configured client secret on first use
// (the configuration does not change afterwards, so the key is the same).
void InitEncryptKey();
const platform::Secret& EncryptKey();

// Seals `plain` and writes nonce | ciphertext | tag to `fd` in one write.
platform::Status encrypt(const platform::Secret& plain, const platform::Secret& key, int fd);
// Reads `fd` to its end and opens it.
platform::Result<platform::Secret> decrypt(const platform::Secret& key, int fd);

}  // namespace cmd::rest
