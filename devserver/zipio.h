// Zip archives in and out of the devserver, through libzip: the export of a
// project's tree and the unpacking of an imported archive.
#pragma once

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
// unsafe name, and on two entries for one path.
platform::Status Unzip(std::string_view archive, const std::string& dest);

}  // namespace devserver
