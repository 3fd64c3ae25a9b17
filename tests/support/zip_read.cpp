/*
 * Unpacks a zip archive held in memory into a list of entries with name, mode and content, in
 * archive order. Problems are reported as test failures rather than thrown, so a caller gets a
 * shorter or empty list.
 */
#include "tests/support/zip_read.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace testsupport {

std::vector<ZipEntry> ReadZip(const std::string& bytes) {
  std::vector<ZipEntry> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from `bytes`, which must live
  // until zip_close.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << "not a readable archive: " << zip_error_strerror(&error);
    // The source passes to the archive only when opening succeeds; after a failure it must be
    // freed here.
    if (src != nullptr) zip_source_free(src);
    zip_error_fini(&error);
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    ZipEntry e;
    e.name = zip_get_name(archive, i, 0);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
    // Unix archivers keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4, octal
    // 100644.
    e.mode = attributes >> 16;
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (file == nullptr) {
      ADD_FAILURE() << "cannot open entry " << e.name;
      continue;
    }
    char buf[4096];
    // Bounds one entry to 100000 reads of 4096 bytes, about 410 MB.
    for (int guard = 0; guard < 100000; ++guard) {
      zip_int64_t n = zip_fread(file, buf, sizeof buf);
      if (n <= 0) break;
      e.content.append(buf, static_cast<size_t>(n));
    }
    zip_fclose(file);
    entries.push_back(std::move(e));
  }
  zip_close(archive);
  zip_error_fini(&error);
  return entries;
}

std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  return names;
}

}  // namespace testsupport
