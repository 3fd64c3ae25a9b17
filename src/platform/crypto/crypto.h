// AES-256-GCM sealing, MD5 and SHA-1 in hex, secure random bytes. The only
// code of the program that includes OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform::crypto {

// Lower-case hexadecimal digests.
std::string Md5Hex(std::string_view data);
std::string Sha1Hex(std::string_view data);

// `count` bytes from the system's cryptographically secure random source.
Result<std::string> RandomBytes(size_t count);

// nonce (12) | ciphertext | tag (16) under a 32-byte key, no additional data.
Result<std::string> SealAesGcm(std::string_view key, std::string_view plain);
// Fails with "ciphertext too short" below 12 bytes, and with the cipher's
// authentication error for anything that does not verify.
Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed);

}  // namespace platform::crypto
