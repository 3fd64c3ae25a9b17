// Packing a directory tree into the ZIP archive that the imports send.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/fs/fs.h"
#include "platform/zip/zip_writer.h"

namespace cmd::project {

// Writes an archive of everything below `dirPath` (the root itself has no
// entry) into `zipOutfile`: directories as stored entries named "<path>/",
// files deflated, in walk order, symbolic links not followed into but added
// as what they point to. The archive itself is left out when it lies in the
// tree. On every way out the archive is finished and the
// file closed. Returns the first error of the walk or of adding an entry,
// else the error of finishing the archive or closing the file, so that a
// success means a complete archive on disk.
platform::Status zipFiles(const std::string& dirPath, platform::fs::UniqueFd zipOutfile);

// Adds `path` (a symbolic link is followed) as one entry named after its
// place below `baseDir`. Only regular files and directories are read: a
// FIFO, socket or device is skipped with a warning naming it, and never
// opened in a way that could block. Fails with the error of opening, examining or
// reading it, or of the writer.
platform::Status addFileToZip(platform::zip::Writer& zipWriter, const std::string& path,
                              const std::string& baseDir);

}  // namespace cmd::project
