// The zip writer reads the bytes and names of the files it packs, which are
// the user's: whatever they hold, an archive reader must get back a
// directory entry and the file's name and bytes unchanged.
//
// Input: one byte of name length n, n bytes of entry name, one byte r, then
// the data. The entry is named "d/<name>.bin", after a directory entry "d/";
// its bytes are the data repeated until they reach r * 4 KiB (up to about
// 1 MiB), so that entries also span several of the writer's deflate chunks,
// which are compressed on worker threads.
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/zip/zip_writer.h"

namespace {

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("archive", 0)) { FUZZ_CHECK(fd_ >= 0); }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }
  std::string Contents() const {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      FUZZ_CHECK(n >= 0);
      if (n == 0) return out;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string ReadEntry(zip_t* archive, zip_uint64_t index, size_t size) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  FUZZ_CHECK(file != nullptr);
  std::string out(size, '\0');
  zip_int64_t n = size == 0 ? 0 : zip_fread(file, out.data(), size);
  char extra;
  zip_int64_t more = zip_fread(file, &extra, 1);
  zip_fclose(file);
  FUZZ_CHECK(n == static_cast<zip_int64_t>(size) && more == 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  size_t name_size = static_cast<unsigned char>(input[0]);
  input.remove_prefix(1);
  if (name_size > input.size()) return 0;
  // Below the directory entry and never ending in "/", like the file names
  // the packer makes.
  std::string name = "d/" + std::string(input.substr(0, name_size)) + ".bin";
  // libzip refuses a UTF-8 flagged name that holds control characters as
  // inconsistent, though such a name is valid UTF-8: keep them out.
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  input.remove_prefix(name_size);
  if (input.empty()) return 0;
  const size_t reach = static_cast<size_t>(static_cast<unsigned char>(input[0])) * 4096;
  input.remove_prefix(1);
  std::string content(input);
  while (!input.empty() && content.size() < reach) content.append(input);

  MemoryFile out;
  {
    platform::zip::Writer writer(out.fd(), 0, 3);
    platform::zip::EntryHeader dir{"d/", platform::zip::Method::Store, 040755, 1600000000, 0};
    FUZZ_CHECK(writer.CreateEntry(dir).ok());
    platform::zip::EntryHeader file{name, platform::zip::Method::Deflate, 0100644, 1600000000,
                                    content.size()};
    FUZZ_CHECK(writer.CreateEntry(file).ok());
    // In two pieces, the way a copy loop hands the data over.
    const std::string_view all = content;
    FUZZ_CHECK(writer.Write(all.substr(0, all.size() / 2)).ok());
    FUZZ_CHECK(writer.Write(all.substr(all.size() / 2)).ok());
    FUZZ_CHECK(writer.Finish().ok());
  }

  const std::string archive_bytes = out.Contents();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  FUZZ_CHECK(source != nullptr);
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error));
  if (!archive) {
    std::fprintf(stderr, "libzip: %s\n", zip_error_strerror(&error));
    zip_source_free(source);
  }
  FUZZ_CHECK(archive != nullptr);
  zip_error_fini(&error);
  FUZZ_CHECK(zip_get_num_entries(archive.get(), 0) == 2);

  zip_stat_t st;
  FUZZ_CHECK(zip_stat_index(archive.get(), 1, ZIP_FL_ENC_RAW, &st) == 0);
  FUZZ_CHECK(std::string_view(st.name) == name);
  FUZZ_CHECK(st.size == content.size());
  FUZZ_CHECK(ReadEntry(archive.get(), 1, content.size()) == content);
  return 0;
}
