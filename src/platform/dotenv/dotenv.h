// Environment files: one KEY=VALUE (or KEY: VALUE) setting per line.
//
// - Lines blank after trimming, or starting with "#", are skipped.
// - The separator is the first "=", or a ":" that comes before it. A line
//   with neither, or one longer than 64 KiB, makes the whole file invalid.
// - The key may be led by "export " and is trimmed of blanks.
// - The value is trimmed. In single quotes it is literal. In double quotes,
//   \n and \r are a line feed and a carriage return and a backslash before any
//   other character keeps that character. Outside quotes "#" starts a comment.
// - Unless single-quoted, $NAME and ${NAME} (NAME of A-Z, 0-9 and "_") take
//   NAME's value from an earlier line of the same file, empty if none; "\$" is
//   a literal "$". The process environment is never consulted.
// - A later line for a key replaces an earlier one.
// - A value past 1 MiB, or values past 64 MiB together, make the file invalid,
//   so reading costs time and memory linear in the file's size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform::dotenv {

struct Entry {
  std::string key;
  std::string value;
};

// The settings of an environment file's text, in the order keys first
// appear, each with its last value. Fails when any line is invalid.
Result<std::vector<Entry>> Parse(std::string_view text);

// Reads and parses the file at `path`; fails when it cannot be read, when it
// is not a regular file (a link is followed; a FIFO or a device is never
// opened in a way that can block) and past 64 MiB.
Result<std::vector<Entry>> Read(const std::string& path);

}  // namespace platform::dotenv
