// Walking a directory tree in a fixed order, without following symbolic links
// into directories.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/result.h"

namespace platform::zip {

// What lstat says about one visited path: a symbolic link is described as
// the link itself.
struct FileInfo {
  mode_t mode = 0;
  int64_t size = 0;
  int64_t modified = 0;  // seconds since 1970, UTC

  bool IsDir() const;
};

// Called once for each visited path; a failure stops the walk and becomes
// its result.
using VisitFunc = std::function<Status(const std::string& path, const FileInfo& info)>;

// Visits `root` (handed over as given) and, when it is a directory, everything
// below it: depth-first, the names within a directory in ascending byte
// order, each directory before its contents. Paths below the root are `root`
// joined with the names and cleaned lexically. A symbolic link is visited but
// never descended into, so `root` itself is descended into only when it names
// a directory (a link to one given with a trailing "/" does).
//
// A path that cannot be examined ("lstat <path>: ...") or a directory that
// cannot be listed ("open <path>: ...", "readdirent <path>: ...") stops the
// walk with that error; an unlistable directory is not visited.
Status Walk(const std::string& root, const VisitFunc& visit);

}  // namespace platform::zip
