// The sealing itself, for the token cache's own sources, their tests and the
// fuzz targets.
#pragma once

#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace cmd::rest {

// Seals `plain` and writes nonce | ciphertext | tag to `fd` in one write.
platform::Status encrypt(const platform::Secret& plain, const platform::Secret& key, int fd);
// Reads `fd` to its end and opens it.
platform::Result<platform::Secret> decrypt(const platform::Secret& key, int fd);

}  // namespace cmd::rest
