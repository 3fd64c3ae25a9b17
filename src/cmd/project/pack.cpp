/*
 * Turns a directory tree into a ZIP file: zipFiles walks the tree and hands each path to
 * addFileToZip, which writes one entry through the shared writer. The first failing path ends the
 * walk, yet finishing and closing still follow, in that order.
 */
#include "cmd/project/pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/fs/path.h"
#include "platform/log/log.h"
#include "platform/zip/walk.h"

namespace cmd::project {

namespace {

// Device and inode together identify a file, whichever path or link leads to it.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

platform::Status zipFiles(const std::string& dirPath, platform::fs::UniqueFd zipOutfile) {
  // The writer only borrows the descriptor; zipOutfile keeps ownership and has to stay open until
  // Finish has written the end of the archive.
  platform::zip::Writer zipWriter(zipOutfile.get());
  // The archive may lie inside the tree (a TMPDIR below it): it is never
  // packed into itself, however it is reached.
  struct stat archive {};
  const bool knowArchive = ::fstat(zipOutfile.get(), &archive) == 0;
  platform::Status walked = platform::zip::Walk(
      dirPath, [&](const std::string& path, const platform::zip::FileInfo& info) {
        if (path == dirPath) return platform::Ok();
        struct stat st {};
        // Uses stat, not lstat, so a link to the archive is caught too. A dangling link fails here
        // and falls through to addFileToZip, which reports it.
        if (knowArchive && ::stat(path.c_str(), &st) == 0 && sameFile(st, archive)) {
          platform::log::Debug("skipped the archive being written: " + path);
          return platform::Ok();
        }
        platform::log::Debug("adding file: " + path + ", size: " + std::to_string(info.size));
        return addFileToZip(zipWriter, path, dirPath);
      });
  // The archive is finished and the file closed whatever happened above;
  // their failures count only when nothing failed before.
  platform::Status finished = zipWriter.Finish();
  platform::Status closed = zipOutfile.Close();
  if (!walked) return walked;
  if (!finished) return finished;
  return closed;
}

platform::Status addFileToZip(platform::zip::Writer& zipWriter, const std::string& path,
                              const std::string& baseDir) {
  mode_t kind = 0;
  auto file = platform::fs::OpenFileOrDir(path, &kind);
  if (!file) return file.error();
  if (!*file) {
    platform::log::Warning("skipped " + path + ": a " + std::string(platform::fs::KindName(kind)) +
                           ", not a regular file or directory");
    return platform::Ok();
  }
  // Taken from the opened file, so a link gets its target's mode, time and size.
  const struct stat& st = (*file)->info;

  platform::Result<std::string> name = platform::fs::Rel(baseDir, path);
  if (!name) return name.error();

  platform::zip::EntryHeader header;
  header.mode = st.st_mode;
  header.modified = st.st_mtim.tv_sec;
  header.size = static_cast<uint64_t>(st.st_size);
  const bool isDir = S_ISDIR(st.st_mode);
  // The trailing "/" is what marks a directory in a ZIP archive.
  header.name = isDir ? *name + "/" : *name;
  header.method = isDir ? platform::zip::Method::Store : platform::zip::Method::Deflate;
  if (platform::Status s = zipWriter.CreateEntry(header); !s) return s;
  if (isDir) return platform::Ok();
  return zipWriter.CopyFrom((*file)->fd.get(), path);
}

}  // namespace cmd::project
