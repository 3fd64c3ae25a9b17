/*
 * Writes real archives with Writer and checks them twice: field by field through ReadArchive, and
 * through independent readers (python3, unzip and bsdtar). Most tests follow one path: open a
 * file, add entries, call Finish, then read the file back and compare it with the content that
 * went in. Pack does the writing where thread count and write size matter, and Noise and Words
 * supply repeatable data of known compressibility. Finish has to come before any reading, since
 * the writer buffers its output until then.
 */
#include "platform/zip/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zip/chunked_deflater.h"
#include "platform/zip/test_archive.h"

namespace platform::zip {
namespace {

using testing::Archive;
using testing::Entry;
using testing::ExtraBlocks;
using testing::PythonCompare;
using testing::ReadArchive;
using testing::RunTool;
using testing::ScratchDir;
using testing::ShellQuote;

// In hex this is 0x6553F100, stored low byte first as 00 F1 53 65. The block below holds zero
// bytes, so its length 9 must be given: read as a C string it would end after three bytes.
constexpr int64_t kTime = 1700000000;  // 2023-11-14 22:13:20 UTC
// The extended timestamp block for kTime: ID 0x5455, size 5, flags 1, time.
const std::string kTimestampBlock("\x55\x54\x05\x00\x01\x00\xf1\x53\x65", 9);

// Holds the scratch directory, the archive's path and its descriptor for one test. Writer does not
// own the descriptor it is given, so the fixture closes it. fd_ remembers a single descriptor, so
// a test should call OpenArchive at most once; tests that use Pack set archive_ themselves and
// leave fd_ at -1.
class WriterTest : public ::testing::Test {
 protected:
  // Opens a fresh archive file in the scratch directory.
  int OpenArchive(const std::string& name = "out.zip") {
    archive_ = dir_ / name;
    fd_ = ::open(archive_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Archive Read() {
    std::string error;
    std::optional<Archive> a = ReadArchive(archive_, &error);
    EXPECT_TRUE(a.has_value()) << error;
    // On a parse failure the test gets an empty archive instead of a bad optional access, and the
    // expectation above has already recorded the reason.
    return a.value_or(Archive{});
  }
  std::string WriteContent(const std::string& name, const std::string& data) {
    // Names may contain directories, as in "content/d/f.txt", and ofstream would fail without
    // them.
    std::filesystem::create_directories(std::filesystem::path(dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << data;
    return dir_ / name;
  }

  ScratchDir dir_;
  std::string archive_;
  int fd_ = -1;
};

// The default size of 0 keeps an entry on classic 32-bit sizes, because the writer chooses ZIP64
// from this expected size and not from the data that follows.
EntryHeader Header(std::string name, Method method, mode_t mode, uint64_t size = 0) {
  EntryHeader h;
  h.name = std::move(name);
  h.method = method;
  h.mode = mode;
  h.modified = kTime;
  h.size = size;
  return h;
}

// Bytes that deflate cannot shrink.
std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    // A linear congruential step; unsigned arithmetic wraps, so a given seed yields the same bytes
    // in each run. The top byte is used because the low bits of such a generator repeat after
    // short cycles.
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Words drawn at random: text that deflate shrinks a few times over.
std::string Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "entry ",  "chunk ",   "stream ",
                                       "deflate ", "window ", "reader\n", "crc "};
  std::string out;
  while (out.size() < n) {
    seed = seed * 1103515245 + 12345;
    out += kWords[(seed >> 16) % 8];
  }
  // The loop stops at or past n, usually in the middle of a word, so the surplus is cut to give
  // exactly n bytes.
  out.resize(n);
  return out;
}

// Reads the whole file as raw bytes. A missing file and an empty one both give an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Content {
  std::string name;
  std::string data;
};

// Packs `contents` into `path` with `threads` deflate workers, handing each
// entry's data to Write in pieces of `slice` bytes (0: all at once).
void Pack(const std::string& path, const std::vector<Content>& contents, unsigned threads,
          size_t slice) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Writer w(fd, 0, threads);
  for (const Content& c : contents) {
    ASSERT_TRUE(w.CreateEntry(Header(c.name, Method::Deflate, S_IFREG | 0644, c.data.size())).ok());
    // Empty data with slice 0 makes the step 0, which is harmless because the loop below then has
    // no round to run. The last piece may be shorter than the step, since substr stops at the end.
    const size_t step = slice == 0 ? c.data.size() : slice;
    for (size_t at = 0; at < c.data.size(); at += step) {
      ASSERT_TRUE(w.Write(std::string_view(c.data).substr(at, step)).ok());
    }
  }
  // The assertions return from Pack alone, so a caller goes on after a failure here and its own
  // checks run on whatever was written.
  ASSERT_TRUE(w.Finish().ok());
  ::close(fd);
}

TEST_F(WriterTest, EntryFieldsFollowTheTable) {
  const std::string text = "line of text, line of text, line of text\n";
  Writer w(OpenArchive());
  ASSERT_TRUE(w.CreateEntry(Header("d/", Method::Store, S_IFDIR | 0755)).ok());
  // No call ends an entry explicitly: each CreateEntry closes the one before it, and Finish closes
  // the last.
  ASSERT_TRUE(w.CreateEntry(Header("d/f.txt", Method::Deflate, S_IFREG | 0644)).ok());
  ASSERT_TRUE(w.Write(text).ok());
  ASSERT_TRUE(w.CreateEntry(Header("ro", Method::Deflate, S_IFREG | 0444)).ok());
  ASSERT_TRUE(w.CreateEntry(Header("run.sh", Method::Deflate, S_IFREG | 04755)).ok());
  ASSERT_TRUE(w.Write("#!/bin/sh\n").ok());
  ASSERT_TRUE(w.Finish().ok());
  EXPECT_EQ(w.entries(), 4u);

  Archive a = Read();
  ASSERT_EQ(a.entries.size(), 4u);
  EXPECT_FALSE(a.zip64_end);
  EXPECT_EQ(a.count16, 4);
  EXPECT_EQ(a.comment_length, 0);
  EXPECT_EQ(a.bytes_after_end, 0u);

  struct Want {
    std::string name;
    uint16_t method, flags;
    uint32_t external;
    uint64_t size;
  };
  // The upper half of the external attributes is the UNIX mode, including the set-user-ID bit of
  // run.sh. The low bits are the MS-DOS ones: 0x10 for the directory, and 0x01 for "ro", whose
  // mode 0444 lacks the owner's write bit. Flag 0x0008 announces a descriptor, so the Store entry
  // does not have it.
  const std::vector<Want> want = {
      {"d/", 0, 0x0000, (040755u << 16) | 0x10, 0},
      {"d/f.txt", 8, 0x0008, 0100644u << 16, text.size()},
      {"ro", 8, 0x0008, (0100444u << 16) | 0x01, 0},
      {"run.sh", 8, 0x0008, 0104755u << 16, 10},
  };
  // Follows the end of each entry to predict where the next local header starts. A Store entry
  // ends where its data would begin; a Deflate entry ends after its stream and a 16-byte
  // descriptor (signature, CRC-32 and two sizes of 4 bytes each).
  uint64_t next_offset = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const Entry& e = a.entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.local.name, want[i].name);
    EXPECT_EQ(e.local.signature, 0x04034b50u);
    EXPECT_EQ(e.offset, next_offset) << "entries follow each other without gaps";
    EXPECT_EQ(e.made_by, 0x0314);
    EXPECT_EQ(e.version_needed, 20);
    EXPECT_EQ(e.local.version_needed, 20);
    EXPECT_EQ(e.method, want[i].method);
    EXPECT_EQ(e.local.method, want[i].method);
    EXPECT_EQ(e.flags, want[i].flags);
    EXPECT_EQ(e.local.flags, want[i].flags);
    // 2023-11-14 22:13:20 in MS-DOS form.
    EXPECT_EQ(e.date, (43 << 9) | (11 << 5) | 14);
    // Seconds are stored halved, so 20 becomes 10. The year in the date counts from 1980, so 2023
    // becomes 43.
    EXPECT_EQ(e.time, (22 << 11) | (13 << 5) | 10);
    EXPECT_EQ(e.local.date, e.date);
    EXPECT_EQ(e.local.time, e.time);
    EXPECT_EQ(e.extra, kTimestampBlock);
    EXPECT_EQ(e.local.extra, kTimestampBlock);
    EXPECT_EQ(e.external, want[i].external);
    EXPECT_EQ(e.comment_length, 0);
    EXPECT_EQ(e.disk, 0);
    EXPECT_EQ(e.internal, 0);
    EXPECT_EQ(e.uncompressed, want[i].size);
    // Streamed or empty: the local header never holds CRC-32 or sizes.
    EXPECT_EQ(e.local.crc, 0u);
    EXPECT_EQ(e.local.compressed, 0u);
    EXPECT_EQ(e.local.uncompressed, 0u);
    if (want[i].method == 0) {
      EXPECT_EQ(e.crc, 0u);
      EXPECT_EQ(e.compressed, 0u);
      EXPECT_FALSE(e.descriptor.has_value());
      next_offset = e.local.data_offset;
    } else {
      ASSERT_TRUE(e.descriptor.has_value());
      EXPECT_EQ(e.descriptor->signature, 0x08074b50u);
      EXPECT_EQ(e.descriptor->length, 16u);
      EXPECT_EQ(e.descriptor->crc, e.crc);
      EXPECT_EQ(e.descriptor->compressed, e.compressed);
      EXPECT_EQ(e.descriptor->uncompressed, e.uncompressed);
      next_offset = e.local.data_offset + e.compressed + 16;
    }
  }
  // After the last entry the running offset must be the start of the central directory.
  EXPECT_EQ(a.directory_offset, next_offset);
  // The repeated text deflates to less than itself.
  EXPECT_LT(a.entries[1].compressed, text.size());

  // Independent readers agree on names, data and CRC-32.
  WriteContent("content/d/f.txt", text);
  WriteContent("content/ro", "");
  WriteContent("content/run.sh", "#!/bin/sh\n");
  testing::ToolResult py = PythonCompare(archive_, dir_ / "content");
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, "d/ dir\nd/f.txt " + std::to_string(text.size()) +
                           " same\nro 0 same\nrun.sh 10 same\n");
  testing::ToolResult unzip = RunTool("unzip -tq " + ShellQuote(archive_));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  // bsdtar reading from a pipe cannot seek: it finds each entry's end
  // through the data descriptor.
  testing::ToolResult streamed = RunTool("bsdtar -xOf - < " + ShellQuote(archive_));
  EXPECT_EQ(streamed.status, 0) << streamed.output;
  // The extracted data comes out joined in archive order; the directory and the empty "ro" add
  // nothing to it.
  EXPECT_EQ(streamed.output, text + "#!/bin/sh\n");
}

// Runs the conversion under a zone that is not UTC. A version that used local time would turn
// kTime into 17:13:20 in New York instead of 22:13:20.
TEST(DosTimeTest, UtcWhateverTheZoneAndClampedToTheForm) {
  struct Case {
    int64_t seconds;
    int year, month, day, hour, minute, second;
  };
  // The bounds are tried from both sides: 0 and -86400 rise to the start of 1980, while
  // 4354819199, the last second of 2107, falls to the even second 58.
  const std::vector<Case> cases = {
      {kTime, 2023, 11, 14, 22, 13, 20},
      {kTime + 1, 2023, 11, 14, 22, 13, 20},  // two-second steps, rounded down
      {951825600, 2000, 2, 29, 12, 0, 0},
      {315532800, 1980, 1, 1, 0, 0, 0},
      {0, 1980, 1, 1, 0, 0, 0},
      {-86400, 1980, 1, 1, 0, 0, 0},
      {4354819199, 2107, 12, 31, 23, 59, 58},
      {5000000000, 2107, 12, 31, 23, 59, 58},
  };
  const char* saved = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved_tz = saved != nullptr ? saved : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  for (const Case& c : cases) {
    DosTime dos = ToDosTime(c.seconds);
    EXPECT_EQ(dos.date, ((c.year - 1980) << 9) | (c.month << 5) | c.day) << c.seconds;
    EXPECT_EQ(dos.time, (c.hour << 11) | (c.minute << 5) | (c.second / 2)) << c.seconds;
  }
  if (saved != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Utf8FlagTest, OnlyForNonAsciiNamesThatAreValidUtf8) {
  struct Case {
    std::string name;
    bool flag;
  };
  // The last checks in NeedsUtf8Flag work on the decoded value: E0 80 AF decodes to 0x2F, below
  // the three-byte minimum 0x800; ED A0 80 gives 0xD800, the first surrogate; F4 90 80 80 gives
  // 0x110000, one past the limit. C0 is already refused as a lead byte.
  const std::vector<Case> cases = {
      {"plain/ascii.txt", false},
      {"", false},
      {"caf\xc3\xa9.txt", true},           // é
      {"\xe6\x97\xa5\xe6\x9c\xac", true},  // 日本
      {"\xf0\x9f\x98\x80", true},          // U+1F600
      {"caf\xe9.txt", false},              // Latin-1 é
      {"\xc3", false},                     // cut short
      {"\xc0\xaf", false},                 // overlong "/"
      {"\xe0\x80\xaf", false},             // overlong, three bytes
      {"\xed\xa0\x80", false},             // surrogate half
      {"\xf4\x90\x80\x80", false},         // beyond U+10FFFF
      {"\x80", false},                     // lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsUtf8Flag(c.name), c.flag) << ShellQuote(c.name);
}

TEST_F(WriterTest, LargeExpectedSizeWritesZip64SizesReadersAccept) {
  const std::string data(100000, 'z');
  Writer w(OpenArchive());
  // Announces 5 GiB but writes 100000 bytes. The choice of ZIP64 is made from the announced size
  // before any data, so this exercises the large form without a large file.
  ASSERT_TRUE(w.CreateEntry(Header("big", Method::Deflate, S_IFREG | 0644, 5ull << 30)).ok());
  ASSERT_TRUE(w.Write(data).ok());
  ASSERT_TRUE(w.CreateEntry(Header("small", Method::Deflate, S_IFREG | 0644, 3)).ok());
  ASSERT_TRUE(w.Write("abc").ok());
  ASSERT_TRUE(w.Finish().ok());

  Archive a = Read();
  ASSERT_EQ(a.entries.size(), 2u);
  // ZIP64 sizes in an entry do not call for the ZIP64 end record, which depends on the entry count
  // and on the directory's size and offset.
  EXPECT_FALSE(a.zip64_end);
  const Entry& big = a.entries[0];
  EXPECT_EQ(big.local.version_needed, 45);
  EXPECT_EQ(big.version_needed, 45);
  EXPECT_EQ(big.local.compressed, 0xFFFFFFFFu);
  EXPECT_EQ(big.local.uncompressed, 0xFFFFFFFFu);
  auto local_blocks = ExtraBlocks(big.local.extra);
  // The local field reserves two 8-byte sizes, both zero because they are not known yet; the real
  // ones follow in the descriptor and the central directory.
  EXPECT_EQ(local_blocks[0x0001], std::string(16, '\0'));
  // ExtraBlocks gives the payload without the 4 bytes of ID and length, so the same 4 bytes are
  // dropped from the expected block.
  EXPECT_EQ(local_blocks[0x5455], kTimestampBlock.substr(4));
  ASSERT_TRUE(big.descriptor.has_value());
  // Signature and CRC-32 take 4 bytes each and the two sizes 8 each, 24 in all.
  EXPECT_EQ(big.descriptor->length, 24u);
  EXPECT_EQ(big.descriptor->signature, 0x08074b50u);
  EXPECT_EQ(big.descriptor->uncompressed, data.size());
  EXPECT_EQ(big.descriptor->compressed, big.compressed);
  EXPECT_EQ(big.compressed32, 0xFFFFFFFFu);
  EXPECT_EQ(big.uncompressed32, 0xFFFFFFFFu);
  EXPECT_EQ(big.uncompressed, data.size());
  EXPECT_EQ(ExtraBlocks(big.extra)[0x0001].size(), 16u) << "sizes only, no offset";
  EXPECT_EQ(big.offset32, 0u);

  const Entry& small = a.entries[1];
  EXPECT_EQ(small.version_needed, 20);
  EXPECT_EQ(small.extra, kTimestampBlock);
  EXPECT_EQ(small.descriptor->length, 16u);
  EXPECT_EQ(small.offset, big.local.data_offset + big.compressed + 24);

  WriteContent("content/big", data);
  WriteContent("content/small", "abc");
  testing::ToolResult py = PythonCompare(archive_, dir_ / "content");
  EXPECT_EQ(py.output, "big 100000 same\nsmall 3 same\n");
  testing::ToolResult unzip = RunTool("unzip -tq " + ShellQuote(archive_));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  testing::ToolResult streamed = RunTool("bsdtar -xOf - < " + ShellQuote(archive_));
  EXPECT_EQ(streamed.status, 0) << streamed.output.substr(0, 200);
  EXPECT_EQ(streamed.output, data + "abc");
}

TEST_F(WriterTest, EntryCountOf0xFFFFNeedsTheZip64EndRecord) {
  // 0xFFFF in the classic count field means "see the ZIP64 record", so that
  // count is the first that needs it.
  constexpr uint64_t kCount = 0xFFFF;
  // Directories without data keep the file small. A central header here takes at most 46 + 6 + 9 =
  // 61 bytes, so 65535 of them come to under 4 MB, and neither the directory's size nor its offset
  // comes near the 32-bit limit.
  Writer w(OpenArchive());
  for (uint64_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(w.CreateEntry(Header(std::to_string(i) + "/", Method::Store, S_IFDIR | 0755)).ok());
  }
  ASSERT_TRUE(w.Finish().ok());

  Archive a = Read();
  EXPECT_TRUE(a.zip64_end);
  EXPECT_EQ(a.count, kCount);
  EXPECT_EQ(a.count16, 0xFFFF);
  EXPECT_LT(a.directory_offset32, 0xFFFFFFFFu) << "only the count needs ZIP64";
  EXPECT_LT(a.directory_size32, 0xFFFFFFFFu);
  const std::string count = std::to_string(kCount) + "\n";
  // The expected count is also read by other programs, since a reader that trusted the classic
  // field alone could still arrive at the same 65535.
  testing::ToolResult py =
      RunTool(testing::Python() +
              " -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' " +
              ShellQuote(archive_));
  EXPECT_EQ(py.output, count);
  testing::ToolResult unzip = RunTool("unzip -tq " + ShellQuote(archive_));
  EXPECT_EQ(unzip.status, 0) << unzip.output.substr(0, 500);
  testing::ToolResult bsdtar = RunTool("bsdtar -tf " + ShellQuote(archive_) + " | wc -l");
  EXPECT_EQ(bsdtar.output, count);
}

TEST_F(WriterTest, OffsetsPast4GiBUseZip64OffsetAndEndRecord) {
  // A sparse 4 GiB + 100 bytes stands before the archive, so every offset
  // in it needs 8 bytes while the sizes stay small.
  const uint64_t preceding = (4ull << 30) + 100;
  ASSERT_GE(OpenArchive(), 0);
  ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(preceding)), 0);
  // ftruncate extends the file but leaves the position at 0. The writer writes at the current
  // position and uses `preceding` just for its offsets, so the two must be brought into line here.
  ASSERT_EQ(::lseek(fd_, 0, SEEK_END), static_cast<off_t>(preceding));
  Writer w(fd_, preceding);
  ASSERT_TRUE(w.CreateEntry(Header("d/", Method::Store, S_IFDIR | 0755)).ok());
  ASSERT_TRUE(w.CreateEntry(Header("d/f", Method::Deflate, S_IFREG | 0644, 5)).ok());
  ASSERT_TRUE(w.Write("hello").ok());
  ASSERT_TRUE(w.Finish().ok());

  Archive a = Read();
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_TRUE(a.zip64_end);
  EXPECT_EQ(a.count16, 2);
  // The directory begins past 4294967396, so its classic field is clamped to 0xFFFFFFFF and the
  // true offset stands in the ZIP64 end record.
  EXPECT_EQ(a.directory_offset32, 0xFFFFFFFFu);
  EXPECT_EQ(a.entries[0].offset, preceding);
  for (const Entry& e : a.entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.offset32, 0xFFFFFFFFu);
    EXPECT_EQ(ExtraBlocks(e.extra)[0x0001].size(), 8u) << "the offset only";
    EXPECT_EQ(e.version_needed, 20);
    EXPECT_EQ(e.local.version_needed, 20);
    // A local header has no offset field, and the sizes are small, so nothing in it needs ZIP64.
    EXPECT_EQ(ExtraBlocks(e.local.extra).count(0x0001), 0u);
  }
  WriteContent("content/d/f", "hello");
  testing::ToolResult py = PythonCompare(archive_, dir_ / "content");
  EXPECT_EQ(py.output, "d/ dir\nd/f 5 same\n");
  testing::ToolResult unzip = RunTool("unzip -tq " + ShellQuote(archive_));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  testing::ToolResult bsdtar = RunTool("bsdtar -xOf " + ShellQuote(archive_) + " d/f");
  EXPECT_EQ(bsdtar.output, "hello");
}

// These refusals return an error without storing it as the writer's failure, so later calls still
// work. None of them adds a record or puts bytes into the archive.
TEST_F(WriterTest, MisuseIsRefusedAndLeavesAValidArchive) {
  Writer w(OpenArchive());
  Status early = w.Write("x");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(), "zip: write without an entry");

  ASSERT_TRUE(w.CreateEntry(Header("d/", Method::Store, S_IFDIR | 0755)).ok());
  Status into_dir = w.Write("x");
  ASSERT_FALSE(into_dir.ok());
  EXPECT_EQ(into_dir.error().message(), "zip: write to an entry without data");

  // One byte more than the 16-bit name length can express. The check comes after the open entry is
  // finished and before the new record is made, so "d/" stays intact and the entry count does not
  // change.
  Status long_name = w.CreateEntry(Header(std::string(65536, 'n'), Method::Deflate, S_IFREG));
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error().message(), "zip: entry name longer than 65535 bytes");

  // A read failure belongs to the caller's file: the entry ends with what
  // was written and the archive stays usable.
  ASSERT_TRUE(w.CreateEntry(Header("f", Method::Deflate, S_IFREG | 0644)).ok());
  const std::string dir_path = dir_.path();
  // Linux lets a directory be opened for reading but fails the read itself, so CopyFrom stops
  // before it has handed any data to Write.
  const int dir_fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY);
  Status copied = w.CopyFrom(dir_fd, dir_path);
  ::close(dir_fd);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message(), "read " + dir_path + ": is a directory");

  ASSERT_TRUE(w.Finish().ok());
  Status late = w.CreateEntry(Header("g", Method::Deflate, S_IFREG | 0644));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "zip: entry added after the archive was finished");

  Archive a = Read();
  // The directory and "f" are left; the long name and the late "g" were refused.
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[1].name, "f");
  EXPECT_EQ(a.entries[1].uncompressed, 0u);
  testing::ToolResult unzip = RunTool("unzip -tq " + ShellQuote(archive_));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
}

TEST(WriterOutputTest, WriteFailureSticksAndFinishReportsIt) {
  // Opening this device succeeds, and each write to it fails as if the disk were full.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // One worker holds two chunks in flight: the third 256 KiB chunk of the
  // 1 MiB waits for the first to go out, so the failure shows while writing.
  Writer w(fd, 0, 1);
  ASSERT_TRUE(w.CreateEntry(Header("f", Method::Deflate, S_IFREG | 0644)).ok());
  // Noise does not shrink, so the output soon passes the 64 KiB at which the writer flushes, and
  // the failure surfaces inside Write.
  Status written = w.Write(Noise(1 << 20, 12345));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "write: no space left on device");
  Status next = w.CreateEntry(Header("g", Method::Deflate, S_IFREG | 0644));
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message(), "write: no space left on device");
  Status finished = w.Finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().message(), "write: no space left on device");
  ::close(fd);

  // Small output stays buffered until Finish, which reports the failure.
  const int fd2 = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  Writer w2(fd2);
  ASSERT_TRUE(w2.CreateEntry(Header("d/", Method::Store, S_IFDIR | 0755)).ok());
  // The local header (41 bytes), central header (57) and end record (22) make 120 bytes, far below
  // the flush threshold, so the flush at the end of Finish is the first real write.
  Status finished2 = w2.Finish();
  ASSERT_FALSE(finished2.ok());
  EXPECT_EQ(finished2.error().message(), "write: no space left on device");
  ::close(fd2);
}

TEST_F(WriterTest, EntriesOfSeveralChunksReadBackWithTheirBytesAndCrc) {
  std::vector<Content> contents;
  // Sizes on both sides of a chunk boundary: one byte short, exactly full, one byte into a second
  // chunk, and four full chunks with 3 bytes in a fifth.
  for (size_t size : {kDeflateChunk - 1, kDeflateChunk, kDeflateChunk + 1, 4 * kDeflateChunk + 3}) {
    contents.push_back({"words-" + std::to_string(size), Words(size, static_cast<uint32_t>(size))});
    contents.push_back({"noise-" + std::to_string(size), Noise(size, static_cast<uint32_t>(size))});
  }
  // A 20 KiB block over and over: every chunk finds it in the tail of the
  // chunk before, as one stream would.
  const std::string block = Noise(20 << 10, 7);
  std::string repeated;
  while (repeated.size() < 3 * kDeflateChunk) repeated += block;
  // At 39 copies of the block this is 798720 bytes, which reaches into a fourth chunk.
  contents.push_back({"repeated", repeated});
  archive_ = dir_ / "out.zip";
  Pack(archive_, contents, 0, 64 << 10);

  Archive a = Read();
  ASSERT_EQ(a.entries.size(), contents.size());
  std::string listing, all;
  for (size_t i = 0; i < contents.size(); ++i) {
    const Entry& e = a.entries[i];
    const Content& c = contents[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.uncompressed, c.data.size());
    EXPECT_LE(e.compressed, DeflateBound(c.data.size()));
    ASSERT_TRUE(e.descriptor.has_value());
    EXPECT_EQ(e.descriptor->crc, e.crc);
    EXPECT_EQ(e.descriptor->compressed, e.compressed);
    WriteContent("content/" + c.name, c.data);
    listing += c.name + " " + std::to_string(c.data.size()) + " same\n";
    all += c.data;
  }
  // The noise block has to be stored about once, some 20 KiB, and 40 KiB is allowed. If each chunk
  // started with an empty window, the block would be stored again in each, about 72 KiB in total,
  // and this would fail.
  EXPECT_LT(a.entries.back().compressed, 2 * block.size());

  // python3 checks each entry's CRC-32 as it reads.
  testing::ToolResult py = PythonCompare(archive_, dir_ / "content");
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, listing);
  testing::ToolResult unzip = RunTool("unzip -tq " + ShellQuote(archive_));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  testing::ToolResult streamed = RunTool("bsdtar -xOf - < " + ShellQuote(archive_));
  EXPECT_EQ(streamed.status, 0) << streamed.output.substr(0, 500);
  // Compared inside EXPECT_TRUE so that a mismatch prints a length and not megabytes of data.
  EXPECT_TRUE(streamed.output == all) << "bsdtar read " << streamed.output.size() << " bytes";
}

TEST_F(WriterTest, DeflateBoundHoldsForNoiseOverManyChunks) {
  // Every chunk adds a few bytes of block headers and its sync flush beyond
  // what one stream would: over a few dozen chunks they outgrow a bound
  // made for one stream.
  const std::string noise = Noise(24 * kDeflateChunk + 1, 11);
  archive_ = dir_ / "out.zip";
  Pack(archive_, {{"noise", noise}}, 0, 0);
  Archive a = Read();
  ASSERT_EQ(a.entries.size(), 1u);
  // Shows that the data really grew, without which the bound below would hold too easily to prove
  // anything.
  EXPECT_GT(a.entries[0].compressed, noise.size());
  EXPECT_LE(a.entries[0].compressed, DeflateBound(noise.size()));
}

TEST_F(WriterTest, BytesDependOnTheDataAloneNotOnThreadsOrWriteSlicing) {
  // "mixed" changes from text to noise exactly at a chunk boundary and back to text 100 bytes
  // after one; "small" stays within one chunk; "whole-chunks" ends on a boundary, with no partial
  // chunk left for the end.
  const std::vector<Content> contents = {
      {"mixed",
       Words(2 * kDeflateChunk, 1) + Noise(kDeflateChunk + 100, 2) + Words(kDeflateChunk / 2, 3)},
      {"small", Words(1000, 4)},
      {"whole-chunks", Noise(2 * kDeflateChunk, 5)},
  };
  struct Way {
    unsigned threads;
    size_t slice;
  };
  // The slices fall on, inside and across chunk boundaries: 7919 does not divide the chunk size,
  // and kDeflateChunk + 1 straddles a boundary further along with each write.
  const std::vector<Way> ways = {{1, 0},        {1, 1000}, {2, kDeflateChunk},
                                 {3, 64 << 10}, {8, 7919}, {8, kDeflateChunk + 1}};
  std::string first;
  for (const Way& way : ways) {
    const std::string path =
        dir_ / ("t" + std::to_string(way.threads) + "-s" + std::to_string(way.slice) + ".zip");
    Pack(path, contents, way.threads, way.slice);
    const std::string bytes = ReadFile(path);
    if (first.empty()) {
      first = bytes;
      // Testing the first archive is enough, since the others must match it byte for byte.
      testing::ToolResult unzip = RunTool("unzip -tq " + ShellQuote(path));
      EXPECT_EQ(unzip.status, 0) << unzip.output;
    } else {
      EXPECT_TRUE(bytes == first) << path << " differs from the first archive";
    }
  }
}

TEST_F(WriterTest, EntryOfOneChunkIsOnePlainDeflateStream) {
  const std::vector<Content> contents = {
      {"empty", ""},
      {"short", "hello, hello, hello"},
      {"words", Words(100000, 8)},
      {"full-words", Words(kDeflateChunk, 9)},
      {"full-noise", Noise(kDeflateChunk, 10)},
  };
  archive_ = dir_ / "out.zip";
  // Slices of 4096 bytes, while the reference gets its data in one call: the stream must not show
  // how the data was cut up.
  Pack(archive_, contents, 0, 4096);
  // The reference: python3's zlib, one stream at level 5 (raw, 32 KiB
  // window, memLevel 8, default strategy), all data at once.
  std::string files;
  for (const Content& c : contents) files += " " + ShellQuote(WriteContent(c.name, c.data));
  testing::ToolResult py = RunTool(
      testing::Python() + " -c " +
      ShellQuote("import sys, zlib\n"
                 "for path in sys.argv[1:]:\n"
                 "    z = zlib.compressobj(5, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)\n"
                 "    data = open(path, 'rb').read()\n"
                 "    open(path + '.deflate', 'wb').write(z.compress(data) + z.flush())\n") +
      files);
  ASSERT_EQ(py.status, 0) << py.output;

  Archive a = Read();
  const std::string bytes = ReadFile(archive_);
  ASSERT_EQ(a.entries.size(), contents.size());
  for (const Entry& e : a.entries) {
    SCOPED_TRACE(e.name);
    // The python script wrote its stream beside each content file under this suffix.
    const std::string expected = ReadFile(dir_ / (e.name + ".deflate"));
    // The local header's end and the central directory's compressed size cut out exactly the raw
    // stream, leaving the descriptor behind.
    EXPECT_TRUE(bytes.substr(e.local.data_offset, e.compressed) == expected)
        << e.compressed << " bytes, python3 made " << expected.size();
  }
}

}  // namespace
}  // namespace platform::zip
