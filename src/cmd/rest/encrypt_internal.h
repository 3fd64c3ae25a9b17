// The sealing itself, for the token cache's own sources, their tests and the
// fuzz targets.
#pragma once

#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

// MD5 of the client secret as 32 lower-case hex ASCII bytes.
platform::Secret createEncryptKey(const platform::Secret& client_secret);

// Seals `plain` and writes nonce | ciphertext | tag to `fd` in one write.
platform::Status encrypt(const platform::Secret& plain, const platform::Secret& key, int fd);
// Reads `fd` to its end and opens it.
platform::Result<platform::Secret> decrypt(const platform::Secret& key, int fd);

}  // namespace cmd::rest
