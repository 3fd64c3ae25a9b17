// Zip archives in and out of the devserver, through libzip: the export of a
// project's tree and the unpacking of an imported archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace devserver {

// The archive of every directory and regular file below `root` (entry names
// relative to it, directories with a trailing "/", names in byte order);
// symbolic links are left out. An empty tree gives an archive without entries.
platform::Result<std::string> ZipTree(const std::string& root);

// An archive entry's name made safe for unpacking: "." and empty elements
// dropped, a trailing "/" kept for directories. Fails for an absolute name, a
// ".." element, a NUL or backslash byte. An entry that names only "." gives "".
platform::Result<std::string> SafeEntryName(std::string_view name);

// Unpacks `archive` into the directory `dest`, which must be new and empty:
// directories and regular files only. Fails without a partial guarantee (the
// caller throws `dest` away) on anything that is not a readable archive, on an
// unsafe name, on two entries for one path, and as soon as the files written
// would together pass `max_bytes`. The bytes are counted as they are unpacked:
// the sizes an archive declares are not believed.
platform::Status Unzip(std::string_view archive, const std::string& dest, int64_t max_bytes);

}  // namespace devserver
