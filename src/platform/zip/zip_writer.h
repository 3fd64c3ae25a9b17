// A streaming ZIP archive writer: entries are written one after another into
// a file descriptor, file data is deflated in 256 KiB pieces as it arrives,
// and memory use does not depend on the size of the data. An entry longer than
// one piece is deflated on worker threads (chunked_deflater.h), and the
// archive's bytes do not depend on the number of threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform::zip {

enum class Method : uint16_t { Store = 0, Deflate = 8 };

// What the caller knows about an entry before its data.
struct EntryHeader {
  // Relative name with "/" separators; a directory's ends in "/".
  std::string name;
  // Store: an entry without data (directories). Deflate: data follows,
  // compressed at level 5, described afterwards in a data descriptor.
  Method method = Method::Deflate;
  // The UNIX mode word (type and permission bits), as stat gives it.
  mode_t mode = 0;
  // Modification time, seconds since 1970-01-01 00:00:00 UTC.
  int64_t modified = 0;
  // The size the data is expected to have (from stat). Decides before the
  // data whether the entry's sizes use ZIP64 records; the data actually
  // written may differ, as long as it stays below 4 GiB when this is small.
  uint64_t size = 0;
};

class ChunkedDeflater;

// Writes one archive into `fd`, which it does not own. Output is buffered;
// the archive is complete only after Finish. The first failure sticks: every
// later call returns it. Entries larger than one deflate chunk (256 KiB) are
// compressed by worker threads; the archive's bytes do not depend on their
// number.
class Writer {
 public:
  // `preceding` is the number of bytes already in the file before the
  // archive's first byte (offsets in the archive count from the file's start).
  // `threads`: deflate workers, 0 for one per hardware thread (at most 8).
  explicit Writer(int fd, uint64_t preceding = 0, unsigned threads = 0);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Finishes the previous entry and starts a new one with `header`.
  Status CreateEntry(const EntryHeader& header);
  // Adds data to the current entry (a Deflate entry).
  Status Write(std::string_view data);
  // Streams what `fd` holds, up to its end, into the current entry. Read
  // errors name `path`.
  Status CopyFrom(int fd, std::string_view path);
  // Finishes the last entry, writes the central directory and the end
  // records, and flushes. Nothing can be added afterwards.
  Status Finish();

  uint64_t entries() const { return central_.size(); }

 private:
  // What the central directory says about one entry.
  struct Record {
    std::string name;
    uint16_t flags = 0;
    Method method = Method::Store;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t modified = 0;  // the extended timestamp's value
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;  // of the local header
    uint32_t external = 0;
    bool zip64_sizes = false;  // sizes travel in ZIP64 fields
  };
  Status FinishEntry();
  Status Put(std::string_view bytes);
  // Put for the current entry's compressed data.
  Status PutData(std::string_view piece);
  Status Flush();
  Status Fail(Error error);

  int fd_;
  uint64_t offset_;  // file offset of the next byte to go out
  std::vector<char> out_;
  std::vector<Record> central_;
  std::unique_ptr<ChunkedDeflater> deflater_;
  bool open_entry_ = false;
  bool finished_ = false;
  Status failure_;
};

// The MS-DOS date and time fields for `seconds` since 1970 read as UTC,
// clamped to the range the form can hold (1980 to 2107).
struct DosTime {
  uint16_t date;
  uint16_t time;
};
DosTime ToDosTime(int64_t seconds);

// True when `name` holds a byte above 0x7F and the whole name is valid UTF-8.
bool NeedsUtf8Flag(std::string_view name);

}  // namespace platform::zip
