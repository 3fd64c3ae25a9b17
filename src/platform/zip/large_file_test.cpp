// Files past 4 GiB: sparse files keep the disk cost near zero, but every
// byte still goes through deflate and through the readers' CRC checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/zip/test_archive.h"
#include "platform/zip/zip_writer.h"

namespace platform::zip {
namespace {

using testing::ShellQuote;

constexpr uint64_t k4GiB = 4ull << 30;

TEST(LargeFileTest, FileOver4GiBStreamsAsZip64AndReadsBack) {
  testing::ScratchDir dir;
  const std::string content = dir / "content";
  const std::string big = content + "/big";
  std::filesystem::create_directories(content);
  {
    // Zeros with a marker across the 4 GiB line, one byte past it in all.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(k4GiB + 1)), 0);
    ASSERT_EQ(::pwrite(fd, "marker", 6, static_cast<off_t>(k4GiB - 5)), 6);
    ::close(fd);
  }
  const std::string archive = dir / "out.zip";
  {
    const int out = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(in, &st), 0);
    Writer w(out);
    EntryHeader h;
    h.name = "big";
    h.mode = st.st_mode;
    h.modified = st.st_mtim.tv_sec;
    h.size = static_cast<uint64_t>(st.st_size);
    ASSERT_TRUE(w.CreateEntry(h).ok());
    ASSERT_TRUE(w.CopyFrom(in, big).ok());
    h.name = "after";
    h.size = 5;
    ASSERT_TRUE(w.CreateEntry(h).ok());
    ASSERT_TRUE(w.Write("after").ok());
    ASSERT_TRUE(w.Finish().ok());
    ::close(in);
    ::close(out);
  }
  std::ofstream(content + "/after") << "after";

  std::string error;
  std::optional<testing::Archive> a = testing::ReadArchive(archive, &error);
  ASSERT_TRUE(a.has_value()) << error;
  ASSERT_EQ(a->entries.size(), 2u);
  const testing::Entry& e = a->entries[0];
  EXPECT_EQ(e.uncompressed, k4GiB + 1);
  EXPECT_EQ(e.version_needed, 45);
  EXPECT_EQ(e.local.version_needed, 45);
  ASSERT_TRUE(e.descriptor.has_value());
  EXPECT_EQ(e.descriptor->length, 24u);
  EXPECT_EQ(e.descriptor->uncompressed, k4GiB + 1);
  EXPECT_EQ(e.descriptor->crc, e.crc);
  EXPECT_EQ(a->entries[1].version_needed, 20);
  EXPECT_FALSE(a->zip64_end);

  testing::ToolResult unzip = testing::RunTool("unzip -tq " + ShellQuote(archive));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  testing::ToolResult py = testing::PythonCompare(archive, content);
  EXPECT_EQ(py.output, "big 4294967297 same\nafter 5 same\n");
  // Streaming: bsdtar finds the end of the big entry through its 8-byte
  // data descriptor.
  testing::ToolResult streamed = testing::RunTool("bsdtar -xOf - big < " + ShellQuote(archive) +
                                                  " | cmp - " + ShellQuote(big) + " && echo same");
  EXPECT_EQ(streamed.output, "same\n");
}

TEST(LargeFileTest, DataPast4GiBWithoutZip64IsRefused) {
  testing::ScratchDir dir;
  const std::string archive = dir / "out.zip";
  const int out = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  Writer w(out);
  EntryHeader h;
  h.name = "log.txt";
  h.mode = S_IFREG | 0644;
  h.size = 10;  // what stat said before the file grew
  ASSERT_TRUE(w.CreateEntry(h).ok());
  const std::string zeros(64 << 20, '\0');
  Status s;
  for (uint64_t written = 0; s.ok() && written <= k4GiB; written += zeros.size()) {
    s = w.Write(zeros);
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "zip: log.txt grew past 4 GiB while being added");
  // The entry keeps what was written before, and the archive is still whole.
  ASSERT_TRUE(w.Finish().ok());
  ::close(out);
  std::string error;
  std::optional<testing::Archive> a = testing::ReadArchive(archive, &error);
  ASSERT_TRUE(a.has_value()) << error;
  EXPECT_EQ(a->entries[0].uncompressed, k4GiB - zeros.size());
  testing::ToolResult unzip = testing::RunTool("unzip -tq " + ShellQuote(archive));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
}

}  // namespace
}  // namespace platform::zip
