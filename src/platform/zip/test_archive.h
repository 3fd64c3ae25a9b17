// Test helpers for archives: a byte-level reader of the records an archive
// holds, and a runner for the external tools that read archives back.
// Header-only; included by tests only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::zip::testing {

// Sizes here are the raw 32-bit fields; unlike in Entry, no ZIP64 value is applied to them.
struct LocalHeader {
  uint32_t signature = 0;
  uint16_t version_needed = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::string name, extra;
  // Absolute position of the compressed data in the file, just past the header's name and extra
  // field.
  uint64_t data_offset = 0;
};

struct Descriptor {
  uint32_t signature = 0, crc = 0;
  uint64_t compressed = 0, uncompressed = 0;
  size_t length = 0;  // 16, or 24 with 8-byte sizes
};

// One central directory record joined with the local header and descriptor it leads to. The fields
// ending in 32 keep the raw values, so a test can tell whether ZIP64 was used.
struct Entry {
  uint16_t made_by = 0, version_needed = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, compressed32 = 0, uncompressed32 = 0;
  uint16_t comment_length = 0, disk = 0, internal = 0;
  uint32_t external = 0, offset32 = 0;
  std::string name, extra;
  // Sizes and offset with the ZIP64 field applied.
  uint64_t compressed = 0, uncompressed = 0, offset = 0;
  LocalHeader local;
  std::optional<Descriptor> descriptor;  // present when flag bit 3 is set
};

// The raw fields of the end record stand beside the effective count, size and offset, which come
// from the ZIP64 end record when there is one.
struct Archive {
  std::vector<Entry> entries;
  bool zip64_end = false;  // a ZIP64 end record and locator precede the end record
  uint16_t count16 = 0, comment_length = 0;
  uint32_t directory_size32 = 0, directory_offset32 = 0;
  uint64_t count = 0, directory_size = 0, directory_offset = 0;
  uint64_t file_size = 0;
  uint64_t bytes_after_end = 0;  // the end record is the last thing in the file
};

// The extra field's blocks by header ID.
inline std::map<uint16_t, std::string> ExtraBlocks(const std::string& extra) {
  std::map<uint16_t, std::string> out;
  // A tail of fewer than 4 bytes cannot hold a block header and is ignored. With a first block of
  // size 8, i moves from 0 to 12.
  for (size_t i = 0; i + 4 <= extra.size();) {
    const uint16_t id = static_cast<uint16_t>(static_cast<uint8_t>(extra[i]) |
                                              static_cast<uint8_t>(extra[i + 1]) << 8);
    const size_t size = static_cast<uint8_t>(extra[i + 2]) | static_cast<uint8_t>(extra[i + 3])
                                                                 << 8;
    // A size that runs past the end is clipped by substr, and a repeated ID keeps its last block.
    out[id] = extra.substr(i + 4, size);
    i += 4 + size;
  }
  return out;
}

// Reads a little-endian number of up to 8 bytes: 50 4b 05 06 gives 0x06054b50. Reading past the
// end throws std::out_of_range from at().
inline uint64_t Le(const std::string& bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t k = 0; k < width; ++k) {
    // The inner cast stops a negative char from sign-extending; the outer one widens before the
    // shift, which can reach 56 bits.
    v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes.at(at + k))) << (8 * k);
  }
  return v;
}

// Reads `path` record by record. Returns nullopt and sets `error` when a
// record is missing or malformed.
inline std::optional<Archive> ReadArchive(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  // Closes the descriptor on every way out, including the many early failures.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  ::fstat(fd, &st);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // All or nothing: a range past the end of the file or a short read gives nullopt, so callers can
  // index the full length.
  auto read_at = [&](uint64_t offset, size_t length) -> std::optional<std::string> {
    std::string out(length, '\0');
    if (offset + length > size || ::pread(fd, out.data(), length, static_cast<off_t>(offset)) !=
                                      static_cast<ssize_t>(length)) {
      return std::nullopt;
    }
    return out;
  };
  auto fail = [&](const std::string& why) -> std::optional<Archive> {
    *error = why;
    return std::nullopt;
  };

  Archive a;
  a.file_size = size;
  // No archive comment is written, so the end record closes the file.
  if (size < 22) return fail("file too short for an end record");
  // The size check above keeps this subtraction from wrapping.
  uint64_t end_at = size - 22;
  auto end = read_at(end_at, 22);
  if (!end || Le(*end, 0, 4) != 0x06054b50) return fail("no end record at the end of the file");
  a.count16 = static_cast<uint16_t>(Le(*end, 10, 2));
  // The count for this disk must equal the total, as in an archive held in one file.
  if (Le(*end, 8, 2) != a.count16) return fail("entry counts of the end record differ");
  a.directory_size32 = static_cast<uint32_t>(Le(*end, 12, 4));
  a.directory_offset32 = static_cast<uint32_t>(Le(*end, 16, 4));
  a.comment_length = static_cast<uint16_t>(Le(*end, 20, 2));
  a.count = a.count16;
  a.directory_size = a.directory_size32;
  a.directory_offset = a.directory_offset32;
  // A ZIP64 locator, if there is one, takes the 20 bytes right before the end record. Without its
  // signature those bytes belong to something else and the 32-bit values stand.
  if (end_at >= 20) {
    auto locator = read_at(end_at - 20, 20);
    if (locator && Le(*locator, 0, 4) == 0x07064b50) {
      a.zip64_end = true;
      const uint64_t record_at = Le(*locator, 8, 8);
      auto record = read_at(record_at, 56);
      if (!record || Le(*record, 0, 4) != 0x06064b50) return fail("bad ZIP64 end record");
      // The record's size field leaves out the signature and itself: 56 - 4 - 8 = 44.
      if (Le(*record, 4, 8) != 44) return fail("bad ZIP64 end record size");
      if (Le(*record, 12, 2) != 0x0314 || Le(*record, 14, 2) != 45) {
        return fail("bad ZIP64 end record versions");
      }
      if (Le(*record, 24, 8) != Le(*record, 32, 8)) return fail("ZIP64 entry counts differ");
      // From here the ZIP64 values replace all three, whether or not the 32-bit fields were
      // saturated.
      a.count = Le(*record, 32, 8);
      a.directory_size = Le(*record, 40, 8);
      a.directory_offset = Le(*record, 48, 8);
      if (record_at != a.directory_offset + a.directory_size) {
        return fail("ZIP64 end record does not follow the directory");
      }
    }
  }
  auto directory = read_at(a.directory_offset, a.directory_size);
  if (!directory) return fail("central directory outside the file");
  size_t at = 0;
  // The count comes from the file, so the reservation is capped at 1048576 entries; the vector
  // still grows beyond that if needed.
  a.entries.reserve(std::min<uint64_t>(a.count, 1 << 20));
  for (uint64_t n = 0; n < a.count; ++n) {
    const std::string& d = *directory;
    // Checking the 46 fixed bytes first keeps the reads below inside the directory.
    if (at + 46 > d.size() || Le(d, at, 4) != 0x02014b50) return fail("bad central header");
    Entry e;
    e.made_by = static_cast<uint16_t>(Le(d, at + 4, 2));
    e.version_needed = static_cast<uint16_t>(Le(d, at + 6, 2));
    e.flags = static_cast<uint16_t>(Le(d, at + 8, 2));
    e.method = static_cast<uint16_t>(Le(d, at + 10, 2));
    e.time = static_cast<uint16_t>(Le(d, at + 12, 2));
    e.date = static_cast<uint16_t>(Le(d, at + 14, 2));
    e.crc = static_cast<uint32_t>(Le(d, at + 16, 4));
    e.compressed32 = static_cast<uint32_t>(Le(d, at + 20, 4));
    e.uncompressed32 = static_cast<uint32_t>(Le(d, at + 24, 4));
    const size_t name_length = Le(d, at + 28, 2);
    const size_t extra_length = Le(d, at + 30, 2);
    e.comment_length = static_cast<uint16_t>(Le(d, at + 32, 2));
    e.disk = static_cast<uint16_t>(Le(d, at + 34, 2));
    e.internal = static_cast<uint16_t>(Le(d, at + 36, 2));
    e.external = static_cast<uint32_t>(Le(d, at + 38, 4));
    e.offset32 = static_cast<uint32_t>(Le(d, at + 42, 4));
    e.name = d.substr(at + 46, name_length);
    e.extra = d.substr(at + 46 + name_length, extra_length);
    // The entry comment is stepped over without being kept.
    at += 46 + name_length + extra_length + e.comment_length;

    e.uncompressed = e.uncompressed32;
    e.compressed = e.compressed32;
    e.offset = e.offset32;
    auto blocks = ExtraBlocks(e.extra);
    // The ZIP64 field holds only the values whose 32-bit field is 0xFFFFFFFF, in this fixed order,
    // and k counts those taken. If only the compressed size and the offset are saturated, they sit
    // at bytes 0 and 8, k ends at 2 and the field must be 16 bytes long.
    if (auto z = blocks.find(0x0001); z != blocks.end()) {
      size_t k = 0;
      const std::string& zd = z->second;
      if (e.uncompressed32 == 0xFFFFFFFF) e.uncompressed = Le(zd, 8 * k++, 8);
      if (e.compressed32 == 0xFFFFFFFF) e.compressed = Le(zd, 8 * k++, 8);
      if (e.offset32 == 0xFFFFFFFF) e.offset = Le(zd, 8 * k++, 8);
      if (zd.size() != 8 * k) return fail("ZIP64 field of " + e.name + " has extra bytes");
    }

    // Needs the offset with ZIP64 applied, since an entry may start past 4 GiB.
    auto local = read_at(e.offset, 30);
    if (!local) return fail("local header of " + e.name + " outside the file");
    LocalHeader& l = e.local;
    // The local fields are recorded as found, not compared with the central ones, so tests can
    // check each side.
    l.signature = static_cast<uint32_t>(Le(*local, 0, 4));
    l.version_needed = static_cast<uint16_t>(Le(*local, 4, 2));
    l.flags = static_cast<uint16_t>(Le(*local, 6, 2));
    l.method = static_cast<uint16_t>(Le(*local, 8, 2));
    l.time = static_cast<uint16_t>(Le(*local, 10, 2));
    l.date = static_cast<uint16_t>(Le(*local, 12, 2));
    l.crc = static_cast<uint32_t>(Le(*local, 14, 4));
    l.compressed = static_cast<uint32_t>(Le(*local, 18, 4));
    l.uncompressed = static_cast<uint32_t>(Le(*local, 22, 4));
    const size_t local_name_length = Le(*local, 26, 2);
    const size_t local_extra_length = Le(*local, 28, 2);
    auto tail = read_at(e.offset + 30, local_name_length + local_extra_length);
    if (!tail) return fail("local header of " + e.name + " cut short");
    l.name = tail->substr(0, local_name_length);
    l.extra = tail->substr(local_name_length);
    l.data_offset = e.offset + 30 + local_name_length + local_extra_length;

    // The descriptor follows the data, so its place comes from the central compressed size; with
    // this flag the local header need not carry the real one.
    if (e.flags & 0x0008) {
      // The descriptor does not state its own width; a ZIP64 block in the local extra field means
      // 8-byte sizes. Signature and CRC take 8 bytes, so the total is 8 + 2 * 8 = 24 or 8 + 2 * 4
      // = 16.
      const bool wide = ExtraBlocks(l.extra).count(0x0001) > 0;
      Descriptor desc;
      desc.length = wide ? 24 : 16;
      auto bytes = read_at(l.data_offset + e.compressed, desc.length);
      if (!bytes) return fail("descriptor of " + e.name + " outside the file");
      desc.signature = static_cast<uint32_t>(Le(*bytes, 0, 4));
      desc.crc = static_cast<uint32_t>(Le(*bytes, 4, 4));
      desc.compressed = Le(*bytes, 8, wide ? 8 : 4);
      desc.uncompressed = Le(*bytes, wide ? 16 : 12, wide ? 8 : 4);
      e.descriptor = desc;
    }
    a.entries.push_back(std::move(e));
  }
  // The headers counted must fill the directory exactly.
  if (at != a.directory_size) return fail("central directory has trailing bytes");
  const uint64_t directory_end = a.directory_offset + a.directory_size;
  // The 56-byte ZIP64 record and its 20-byte locator are the only things allowed between the
  // directory and the end record.
  const uint64_t expected_end = directory_end + (a.zip64_end ? 56 + 20 : 0);
  if (expected_end != end_at) return fail("bytes between the directory and the end record");
  a.bytes_after_end = size - (end_at + 22);
  return a;
}

// A status of -1 means the command could not be started or did not exit normally.
struct ToolResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Single-quotes `text` for the shell.
inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs `command` through the shell, killed after `seconds`.
inline ToolResult RunTool(const std::string& command, int seconds = 300) {
  ToolResult result;
  // The command runs in an inner shell so that the time limit covers whole pipelines, not just
  // their first program. The redirection sits outside the quotes and so catches the messages of
  // timeout as well.
  const std::string line =
      "timeout " + std::to_string(seconds) + " sh -c " + ShellQuote(command) + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The output was read to its end first, so the child cannot block on a full pipe while pclose
  // waits for it.
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The system's python3 (a PATH lookup may go through slow wrappers).
inline std::string Python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Reads `archive` with python3's zipfile, checking each entry's CRC-32, and
// prints one line per entry: "<name> dir" for a directory, else "<name>
// <size> same" or "<name> <size> differs" after comparing the data with the
// file at that name below `root`.
inline ToolResult PythonCompare(const std::string& archive, const std::string& root) {
  // At the end of the entry the script still asks the file for one byte, so a file longer than its
  // entry counts as different: after 5 equal bytes, a sixth in the file makes the last comparison
  // fail. A CRC mismatch raises an exception, which ends the script with a nonzero status and a
  // traceback in the output.
  static const char* script =
      "import os, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    for i in z.infolist():\n"
      "        if i.is_dir():\n"
      "            print(i.filename, 'dir')\n"
      "            continue\n"
      "        same = True\n"
      "        with z.open(i) as f, open(os.path.join(sys.argv[2], i.filename), 'rb') as g:\n"
      "            while True:\n"
      "                a = f.read(1 << 20)\n"
      "                if a != g.read(len(a) or 1):\n"
      "                    same = False\n"
      "                    break\n"
      "                if not a:\n"
      "                    break\n"
      "        print(i.filename, i.file_size, 'same' if same else 'differs')\n";
  return RunTool(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(archive) + " " +
                 ShellQuote(root));
}

// A fresh directory under TMPDIR (or /tmp), removed with its contents on
// destruction.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ziptest-XXXXXX";
    // A TMPDIR of /var/tmp/ would give /var/tmp//ziptest-XXXXXX; erasing one slash at a time also
    // reduces longer runs to a single slash.
    for (size_t slashes; (slashes = pattern.find("//")) != std::string::npos;) {
      pattern.erase(slashes, 1);
    }
    // mkdtemp writes the chosen name into the pattern itself. On failure path_ stays empty, which
    // tells the destructor there is nothing to remove.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    // With an error code, remove_all reports filesystem errors there instead of throwing out of
    // the destructor; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace platform::zip::testing
