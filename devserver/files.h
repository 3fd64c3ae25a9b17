// Small file and name helpers shared by the devserver's state modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace devserver {

// True for a name that is safe as one path element of the data directory:
// not empty, at most 255 bytes, not "." or "..", and without "/", "\" or NUL.
bool IsSafeName(std::string_view name);

// The whole content of a regular file (a link is not followed).
platform::Result<std::string> ReadFile(const std::string& path);
// Replaces `path` with `data` atomically (mode 0600).
platform::Status WriteFile(const std::string& path, std::string_view data);

// Lower-case hexadecimal form of raw bytes.
std::string Hex(std::string_view bytes);
// `count` random bytes in hex.
platform::Result<std::string> RandomHex(size_t count);

// Milliseconds since the epoch, now.
int64_t NowMillis();

}  // namespace devserver
