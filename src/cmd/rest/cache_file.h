// Opening the token cache and its lock file. Both lie in the system temporary
// directory, which other users may share, so what is found at either path is
// used only when this user made it: a regular file owned by the caller (the
// cache also without group or other permission bits, and no larger than a
// cache ever is). Anything else is never read and never waited on: the open
// fails at once with an error that names the path and says what to do.
// Every open is O_NOFOLLOW and O_NONBLOCK, so neither a link nor a FIFO can
// stall or redirect it, and what was opened is checked again by descriptor.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/base/result.h"
#include "platform/fs/fs.h"

namespace cmd::rest {

// A cache file this program wrote holds a few hundred bytes.
inline constexpr off_t kMaxCacheBytes = 64 << 10;

// Opens the cache for reading; an invalid descriptor when there is none.
platform::Result<platform::fs::UniqueFd> openCache(const std::string& path);

// Opens the cache for writing, creating it with mode 0600, and empties it.
// A cache that cannot be created (an unwritable directory) is not an error:
// the descriptor is then invalid.
platform::Result<platform::fs::UniqueFd> emptyCache(const std::string& path);

// Opens the lock file, creating it with mode 0600. One that cannot be created
// is not an error: the descriptor is then invalid.
platform::Result<platform::fs::UniqueFd> openCacheLock(const std::string& path);

// Whether the cache, or its lock, at `path` may be removed: absent, or a
// regular file of this user's own (never a link, a FIFO or another user's
// file). The error names the path and why.
platform::Status mayRemoveCache(const std::string& path);
platform::Status mayRemoveCacheLock(const std::string& path);

}  // namespace cmd::rest
