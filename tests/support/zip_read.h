// Reading back the zip archives the program sends, with libzip (a real
// reader, not our writer's own idea of the format).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
  std::string name;
  std::string content;
  mode_t mode = 0;  // the UNIX mode word of the external attributes
};

// The entries of an archive held in memory, in archive order; fails the
// test when libzip cannot read it.
std::vector<ZipEntry> ReadZip(const std::string& bytes);

// The entries' names, in order.
std::vector<std::string> Names(const std::vector<ZipEntry>& entries);

}  // namespace testsupport
