// The archive layout written here (all integers little-endian):
//
//   for each entry:
//     local header   50 4B 03 04, version needed (20, or 45 with ZIP64 sizes),
//                    flags, method, DOS time, DOS date, CRC-32, compressed and
//                    uncompressed size, name length, extra length, name, extra
//     data           raw deflate stream (Deflate entries only), one stream
//                    even where its 256 KiB chunks were compressed apart
//     descriptor     50 4B 07 08, CRC-32, compressed and uncompressed size
//                    (8 bytes each for ZIP64 entries; Deflate entries only)
//   central directory: one header per entry, 50 4B 01 02, version made by
//     0x0314, the local header's fields with the real CRC-32 and sizes, comment
//     length 0, disk 0, internal attributes 0, external attributes, offset of
//     the local header, name, extra
//   ZIP64 end record and locator, only when the entry count, the directory's
//     size or its offset do not fit the classic end record
//   end record 50 4B 05 06 without comment
//
// Deflate entries are streamed: their local header holds zero CRC-32 and
// sizes (flag bit 3), and the data descriptor after the data holds the real
// ones. Whether an entry's sizes need ZIP64 is decided before its data, from
// the expected size: such an entry's local header carries a ZIP64 extra field
// with zero sizes and 0xFFFFFFFF in the classic fields, so that streaming
// readers know to expect 8-byte sizes in the descriptor.
//
// Extra fields: the extended timestamp (0x5455, flags 1, modification time as
// 32-bit seconds) in every local and central header, then, where needed, the
// ZIP64 field (0x0001) holding those of uncompressed size, compressed size and
// local header offset whose classic field reads 0xFFFFFFFF.
#include "platform/zip/zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/fs/fs.h"
#include "platform/zip/chunked_deflater.h"

namespace platform::zip {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;

constexpr uint16_t kVersionMadeBy = 0x0314;  // UNIX, 2.0
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;

constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint16_t kExtraTimestamp = 0x5455;
constexpr uint16_t kExtraZip64 = 0x0001;

constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;

constexpr size_t kChunk = size_t{64} * 1024;  // output buffer and read size

// Appends `v` as `width` little-endian bytes.
void PutLe(std::string& out, uint64_t v, size_t width) {
  char bytes[8];
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, width);
}
void Put16(std::string& out, uint16_t v) { PutLe(out, v, 2); }
void Put32(std::string& out, uint32_t v) { PutLe(out, v, 4); }
void Put64(std::string& out, uint64_t v) { PutLe(out, v, 8); }

uint32_t Clamp32(uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<uint32_t>(v); }

std::string TimestampExtra(uint32_t modified) {
  std::string extra;
  Put16(extra, kExtraTimestamp);
  Put16(extra, 5);
  extra += '\x01';
  Put32(extra, modified);
  return extra;
}

}  // namespace

Writer::Writer(int fd, uint64_t preceding, unsigned threads)
    : fd_(fd), offset_(preceding), deflater_(std::make_unique<ChunkedDeflater>(threads)) {
  out_.reserve(kChunk * 2);
  if (!deflater_->ok()) failure_ = Error("zip: cannot set up deflate");
}

Writer::~Writer() = default;

Status Writer::Fail(Error error) {
  failure_ = std::move(error);
  return failure_;
}

Status Writer::Put(std::string_view bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  offset_ += bytes.size();
  if (out_.size() >= kChunk) return Flush();
  return Ok();
}

Status Writer::PutData(std::string_view piece) {
  central_.back().compressed += piece.size();
  return Put(piece);
}

Status Writer::Flush() {
  if (out_.empty()) return Ok();
  Status written = fs::WriteAll(fd_, std::string_view(out_.data(), out_.size()));
  out_.clear();
  if (!written) return Fail(written.error());
  return Ok();
}

Status Writer::CreateEntry(const EntryHeader& header) {
  if (!failure_) return failure_;
  if (finished_) return Error("zip: entry added after the archive was finished");
  if (open_entry_) {
    if (Status s = FinishEntry(); !s) return s;
  }
  if (header.name.size() > kMax16) return Error("zip: entry name longer than 65535 bytes");

  Record r;
  r.name = header.name;
  r.method = header.method;
  r.offset = offset_;
  if (header.method == Method::Deflate) r.flags |= kFlagDescriptor;
  if (NeedsUtf8Flag(header.name)) r.flags |= kFlagUtf8;
  const DosTime dos = ToDosTime(header.modified);
  r.dos_time = dos.time;
  r.dos_date = dos.date;
  r.modified = static_cast<uint32_t>(header.modified);
  r.external = (static_cast<uint32_t>(header.mode) & 0xFFFF) << 16;
  if ((header.mode & S_IWUSR) == 0) r.external |= kDosReadOnly;
  if (S_ISDIR(header.mode)) r.external |= kDosDirectory;
  r.zip64_sizes = header.method == Method::Deflate &&
                  (header.size >= kMax32 || DeflateBound(header.size) >= kMax32);

  std::string extra = TimestampExtra(r.modified);
  if (r.zip64_sizes) {
    Put16(extra, kExtraZip64);
    Put16(extra, 16);
    Put64(extra, 0);
    Put64(extra, 0);
  }
  std::string local;
  Put32(local, kLocalSignature);
  Put16(local, r.zip64_sizes ? kVersionZip64 : kVersionDefault);
  Put16(local, r.flags);
  Put16(local, static_cast<uint16_t>(r.method));
  Put16(local, r.dos_time);
  Put16(local, r.dos_date);
  Put32(local, 0);  // CRC-32 and sizes: in the descriptor, or zero for no data
  Put32(local, r.zip64_sizes ? kMax32 : 0);
  Put32(local, r.zip64_sizes ? kMax32 : 0);
  Put16(local, static_cast<uint16_t>(r.name.size()));
  Put16(local, static_cast<uint16_t>(extra.size()));
  local += r.name;
  local += extra;
  if (Status s = Put(local); !s) return s;

  if (r.method == Method::Deflate) deflater_->Begin();
  central_.push_back(std::move(r));
  open_entry_ = true;
  return Ok();
}

Status Writer::Write(std::string_view data) {
  if (!failure_) return failure_;
  if (!open_entry_) return Error("zip: write without an entry");
  Record& r = central_.back();
  if (data.empty()) return Ok();
  if (r.method != Method::Deflate) return Error("zip: write to an entry without data");
  if (!r.zip64_sizes && r.uncompressed + data.size() >= kMax32) {
    return Error("zip: " + r.name + " grew past 4 GiB while being added");
  }
  r.uncompressed += data.size();
  Status deflated =
      deflater_->Write(data, [this](std::string_view piece) { return PutData(piece); });
  // Part of the data may be out already: the archive cannot be repaired.
  if (!deflated) return Fail(deflated.error());
  return Ok();
}

Status Writer::CopyFrom(int fd, std::string_view path) {
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::SystemError("read", path, errno);
    }
    if (n == 0) return Ok();
    if (Status s = Write(std::string_view(buffer.data(), static_cast<size_t>(n))); !s) return s;
  }
}

Status Writer::FinishEntry() {
  open_entry_ = false;
  Record& r = central_.back();
  if (r.method != Method::Deflate) return Ok();
  Result<uint32_t> crc = deflater_->End([this](std::string_view piece) { return PutData(piece); });
  if (!crc) return Fail(crc.error());
  r.crc = *crc;
  if (!r.zip64_sizes && r.compressed >= kMax32) {
    return Fail(Error("zip: " + r.name + " grew past 4 GiB while being added"));
  }
  std::string descriptor;
  Put32(descriptor, kDescriptorSignature);
  Put32(descriptor, r.crc);
  if (r.zip64_sizes) {
    Put64(descriptor, r.compressed);
    Put64(descriptor, r.uncompressed);
  } else {
    Put32(descriptor, static_cast<uint32_t>(r.compressed));
    Put32(descriptor, static_cast<uint32_t>(r.uncompressed));
  }
  return Put(descriptor);
}

Status Writer::Finish() {
  if (!failure_) return failure_;
  if (finished_) return Ok();
  finished_ = true;
  if (open_entry_) {
    if (Status s = FinishEntry(); !s) return s;
  }

  const uint64_t directory_offset = offset_;
  for (const Record& r : central_) {
    std::string zip64;
    if (r.zip64_sizes) {
      Put64(zip64, r.uncompressed);
      Put64(zip64, r.compressed);
    }
    if (r.offset >= kMax32) Put64(zip64, r.offset);
    std::string extra = TimestampExtra(r.modified);
    if (!zip64.empty()) {
      Put16(extra, kExtraZip64);
      Put16(extra, static_cast<uint16_t>(zip64.size()));
      extra += zip64;
    }
    std::string header;
    Put32(header, kCentralSignature);
    Put16(header, kVersionMadeBy);
    Put16(header, r.zip64_sizes ? kVersionZip64 : kVersionDefault);
    Put16(header, r.flags);
    Put16(header, static_cast<uint16_t>(r.method));
    Put16(header, r.dos_time);
    Put16(header, r.dos_date);
    Put32(header, r.crc);
    Put32(header, r.zip64_sizes ? kMax32 : static_cast<uint32_t>(r.compressed));
    Put32(header, r.zip64_sizes ? kMax32 : static_cast<uint32_t>(r.uncompressed));
    Put16(header, static_cast<uint16_t>(r.name.size()));
    Put16(header, static_cast<uint16_t>(extra.size()));
    Put16(header, 0);  // comment length
    Put16(header, 0);  // disk number
    Put16(header, 0);  // internal attributes
    Put32(header, r.external);
    Put32(header, Clamp32(r.offset));
    header += r.name;
    header += extra;
    if (Status s = Put(header); !s) return s;
  }
  const uint64_t directory_size = offset_ - directory_offset;
  const uint64_t count = central_.size();

  std::string end;
  if (count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32) {
    const uint64_t zip64_end_offset = offset_;
    Put32(end, kZip64EndSignature);
    Put64(end, 44);  // size of the rest of this record
    Put16(end, kVersionMadeBy);
    Put16(end, kVersionZip64);
    Put32(end, 0);  // this disk
    Put32(end, 0);  // disk with the directory
    Put64(end, count);
    Put64(end, count);
    Put64(end, directory_size);
    Put64(end, directory_offset);
    Put32(end, kZip64LocatorSignature);
    Put32(end, 0);  // disk with the ZIP64 end record
    Put64(end, zip64_end_offset);
    Put32(end, 1);  // total disks
  }
  const uint16_t count16 = count >= kMax16 ? kMax16 : static_cast<uint16_t>(count);
  Put32(end, kEndSignature);
  Put16(end, 0);  // this disk
  Put16(end, 0);  // disk with the directory
  Put16(end, count16);
  Put16(end, count16);
  Put32(end, Clamp32(directory_size));
  Put32(end, Clamp32(directory_offset));
  Put16(end, 0);  // comment length
  if (Status s = Put(end); !s) return s;
  return Flush();
}

DosTime ToDosTime(int64_t seconds) {
  // 1980-01-01 00:00:00 and 2107-12-31 23:59:58 UTC.
  constexpr int64_t kFirst = 315532800;
  constexpr int64_t kLast = 4354819198;
  seconds = std::clamp(seconds, kFirst, kLast);
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  gmtime_r(&t, &utc);
  DosTime dos;
  dos.date = static_cast<uint16_t>(((utc.tm_year + 1900 - 1980) << 9) | ((utc.tm_mon + 1) << 5) |
                                   utc.tm_mday);
  dos.time = static_cast<uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return dos;
}

bool NeedsUtf8Flag(std::string_view name) {
  bool non_ascii = false;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    non_ascii = true;
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead or beyond U+10FFFF
    }
    if (i + len > name.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(name[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return non_ascii;
}

}  // namespace platform::zip
