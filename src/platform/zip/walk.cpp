/*
 * Walks a directory tree by recursion and hands each path, with its lstat data, to a visitor. Walk
 * examines the root and passes it to WalkFrom, which lists a directory, visits it, then examines
 * and enters its children in turn. Because lstat describes a link itself, a link never counts as a
 * directory and is not entered. The first error or visitor failure is returned through all levels.
 */
#include "platform/zip/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/fs/path.h"

namespace platform::zip {
namespace {

class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fs::SystemError("lstat", path, errno);
  FileInfo info;
  info.mode = st.st_mode;
  info.size = st.st_size;
  info.modified = st.st_mtim.tv_sec;
  return info;
}

// The names in directory `path` other than "." and "..", in byte order.
Result<std::vector<std::string>> ReadNames(const std::string& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) return fs::SystemError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, so errno must be zero before the call
    // to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fs::SystemError("readdirent", path, errno);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status WalkFrom(const std::string& path, const FileInfo& info, const VisitFunc& visit) {
  if (!info.IsDir()) return visit(path, info);
  // The listing comes before the visit, so a failure here leaves the directory unvisited.
  // ReadNames has closed its handle by the time it returns, so deep recursion does not pile up
  // open descriptors.
  Result<std::vector<std::string>> names = ReadNames(path);
  if (!names) return names.error();
  if (Status s = visit(path, info); !s) return s;
  for (const std::string& name : *names) {
    const std::string child = fs::Join(path, name);
    Result<FileInfo> child_info = Lstat(child);
    if (!child_info) return child_info.error();
    if (Status s = WalkFrom(child, *child_info, visit); !s) return s;
  }
  return Ok();
}

}  // namespace

bool FileInfo::IsDir() const { return S_ISDIR(mode); }

Status Walk(const std::string& root, const VisitFunc& visit) {
  Result<FileInfo> info = Lstat(root);
  if (!info) return info.error();
  return WalkFrom(root, *info, visit);
}

}  // namespace platform::zip
