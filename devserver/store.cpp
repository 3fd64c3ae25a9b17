#include "devserver/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "devserver/files.h"
#include "devserver/zipio.h"
#include "platform/fs/fs.h"
#include "platform/json/writer.h"

namespace devserver {
namespace {

namespace stdfs = std::filesystem;

Fault FromError(int status, const platform::Error& error) { return Fault{status, error.message()}; }

// A refused archive's reason, cut to a short line: an entry name in it can be
// as long as the archive allows.
Fault Refused(const platform::Error& error) {
  constexpr size_t kMaxReason = 120;
  std::string text = error.message();
  if (text.size() > kMaxReason) {
    size_t cut = kMaxReason;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return BadRequest(std::move(text));
}

// Moves the unpacked tree `staging` over `dest`: directories are made where
// missing, files replace what is there, and anything of the other kind at a
// path (a file where a directory comes, or a link) is removed first.
platform::Status Merge(const stdfs::path& staging, const stdfs::path& dest) {
  std::error_code ec;
  std::vector<std::pair<stdfs::path, bool>> entries;  // relative path, is a directory
  for (stdfs::recursive_directory_iterator it(staging, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.emplace_back(stdfs::relative(it->path(), staging, ec), it->is_directory(ec));
    if (ec) break;
  }
  if (ec) return platform::Error("reading the unpacked archive: " + ec.message());
  for (const auto& [rel, is_dir] : entries) {
    stdfs::path target = dest / rel;
    stdfs::file_status st = stdfs::symlink_status(target, ec);
    ec.clear();  // a missing target is the usual case, not an error
    bool exists = stdfs::exists(st);
    bool target_is_dir = stdfs::is_directory(st);
    if (is_dir) {
      if (exists && !target_is_dir) stdfs::remove(target, ec);
      if (!target_is_dir) stdfs::create_directory(target, ec);
    } else {
      if (target_is_dir) stdfs::remove_all(target, ec);
      if (!ec) stdfs::rename(staging / rel, target, ec);
    }
    if (ec) return platform::Error("merging " + rel.string() + ": " + ec.message());
  }
  return platform::Ok();
}

// A private directory below `root`/tmp and the guard that removes it with
// whatever ends up inside.
struct Staging {
  std::string path;
  platform::fs::RemoveGuard guard;
};

Outcome<Staging> MakeStaging(const std::string& root, std::string_view prefix) {
  auto dir = platform::fs::MakePrivateDir(root + "/tmp", prefix);
  if (!dir) return FromError(500, dir.error());
  std::string path = dir->path();
  return Staging{std::move(path), std::move(*dir)};
}

// Makes `dest` (new) a copy of the tree `src` whose files are hard links to
// the same inodes: cheap, and safe because project files are only ever
// replaced, never written in place. Symbolic links are left out.
platform::Status LinkTree(const std::string& src, const std::string& dest) {
  std::error_code ec;
  stdfs::copy(src, dest,
              stdfs::copy_options::recursive | stdfs::copy_options::create_hard_links |
                  stdfs::copy_options::skip_symlinks,
              ec);
  if (ec) return platform::Error("copying " + src + ": " + ec.message());
  return platform::Ok();
}

// Swaps two directories in one step. Where the file system cannot exchange,
// two renames do it, leaving `dir` missing for a moment.
platform::Status Exchange(const std::string& next, const std::string& dir) {
  if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
    return platform::Ok();
  }
  if (errno != EINVAL && errno != ENOSYS) return platform::fs::SystemError("rename", dir, errno);
  const std::string old = next + ".old";
  if (::rename(dir.c_str(), old.c_str()) != 0) {
    return platform::fs::SystemError("rename", dir, errno);
  }
  if (::rename(next.c_str(), dir.c_str()) != 0) {
    int err = errno;
    ::rename(old.c_str(), dir.c_str());
    return platform::fs::SystemError("rename", dir, err);
  }
  return platform::Ok();
}

}  // namespace

platform::Result<Store> Store::Open(const std::string& data_dir) {
  std::error_code ec;
  std::string root = stdfs::absolute(data_dir, ec).lexically_normal().string();
  if (ec) return platform::Error("data directory " + data_dir + ": " + ec.message());
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  for (const char* sub : {"", "/tokens", "/projects", "/workspace", "/runs", "/latest", "/tmp"}) {
    if (platform::Status s = platform::fs::MakeDirs(root + sub, 0700); !s) return s.error();
  }
  // Staging left by an earlier process that was killed mid-import.
  for (stdfs::directory_iterator it(root + "/tmp", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    stdfs::remove_all(it->path(), ignored);
  }
  return Store(root);
}

Outcome<std::string> Store::ProjectDir(const std::string& user, const std::string& project) const {
  if (!IsSafeName(project)) return BadRequest("invalid project name");
  std::string dir = UserDir(user) + "/" + project;
  std::error_code ec;
  if (!stdfs::is_directory(stdfs::symlink_status(dir, ec))) {
    return NotFound("project " + project + " not found");
  }
  return dir;
}

std::vector<std::string> Store::Projects(const std::string& user) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (stdfs::directory_iterator it(UserDir(user), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Outcome<Done> Store::CreateProject(const std::string& user, const std::string& project) {
  if (!IsSafeName(project)) return BadRequest("invalid project name");
  if (platform::Status s = platform::fs::MakeDirs(UserDir(user), 0700); !s) {
    return FromError(500, s.error());
  }
  std::string dir = UserDir(user) + "/" + project;
  std::lock_guard<std::mutex> lock(*mu_);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return Conflict("project " + project + " already exists");
    return FromError(500, platform::fs::SystemError("mkdir", project, errno));
  }
  return Done{};
}

Outcome<Done> Store::DeleteProject(const std::string& user, const std::string& project) {
  auto staging = MakeStaging(root_, "delete-");
  if (!staging.ok()) return staging.fault();
  {
    std::lock_guard<std::mutex> lock(*mu_);
    auto dir = ProjectDir(user, project);
    // As the service does: a project that is not there is already deleted.
    if (!dir.ok() && dir.fault().status == 404) return Done{};
    if (!dir.ok()) return dir.fault();
    if (::rename(dir.value().c_str(), (staging.value().path + "/project").c_str()) != 0) {
      return FromError(500, platform::fs::SystemError("rename", project, errno));
    }
    std::string workspace = root_ + "/workspace/" + user + "/" + project;
    ::rename(workspace.c_str(), (staging.value().path + "/workspace").c_str());
  }
  return Done{};  // the old trees go with the staging directory
}

Outcome<Done> Store::ClearProject(const std::string& user, const std::string& project) {
  auto staging = MakeStaging(root_, "clear-");
  if (!staging.ok()) return staging.fault();
  const std::string empty = staging.value().path + "/project";
  if (::mkdir(empty.c_str(), 0700) != 0) {
    return FromError(500, platform::fs::SystemError("mkdir", empty, errno));
  }
  std::lock_guard<std::mutex> lock(*mu_);
  auto dir = ProjectDir(user, project);
  if (!dir.ok()) return dir.fault();
  if (platform::Status s = Exchange(empty, dir.value()); !s) return FromError(500, s.error());
  return Done{};
}

Outcome<std::string> Store::ExportProject(const std::string& user,
                                          const std::string& project) const {
  auto staging = MakeStaging(root_, "export-");
  if (!staging.ok()) return staging.fault();
  const std::string snapshot = staging.value().path + "/project";
  {
    std::lock_guard<std::mutex> lock(*mu_);
    auto dir = ProjectDir(user, project);
    if (!dir.ok()) return dir.fault();
    if (platform::Status s = LinkTree(dir.value(), snapshot); !s) return FromError(500, s.error());
  }
  auto archive = ZipTree(snapshot);
  if (!archive) return FromError(500, archive.error());
  return std::move(archive).value();
}

Outcome<Done> Store::ImportArchive(const std::string& user, const std::string& project,
                                   std::string_view archive, int64_t max_unzipped) {
  auto dir = ProjectDir(user, project);
  if (!dir.ok()) return dir.fault();
  auto staging = MakeStaging(root_, "import-");
  if (!staging.ok()) return staging.fault();
  const std::string unpacked = staging.value().path + "/unpacked";
  const std::string next = staging.value().path + "/project";
  if (::mkdir(unpacked.c_str(), 0700) != 0) {
    return FromError(500, platform::fs::SystemError("mkdir", unpacked, errno));
  }
  if (platform::Status s = Unzip(archive, unpacked, max_unzipped); !s) {
    return Refused(s.error());
  }
  // From here the steps are proportional to the number of files, not their
  // size. After the exchange `next` holds the old content, which goes with
  // the staging directory once the lock is released.
  std::lock_guard<std::mutex> lock(*mu_);
  dir = ProjectDir(user, project);  // it may have gone meanwhile
  if (!dir.ok()) return dir.fault();
  if (platform::Status s = LinkTree(dir.value(), next); !s) return FromError(500, s.error());
  if (platform::Status s = Merge(unpacked, next); !s) return FromError(500, s.error());
  if (platform::Status s = Exchange(next, dir.value()); !s) return FromError(500, s.error());
  return Done{};
}

Outcome<Done> Store::UploadToWorkspace(const std::string& user, const std::string& project,
                                       const std::string& file, std::string_view content) {
  if (!IsSafeName(file)) return BadRequest("invalid file name");
  auto dir = ProjectDir(user, project);
  if (!dir.ok()) return dir.fault();
  std::string target_dir = root_ + "/workspace/" + user + "/" + project;
  if (platform::Status s = platform::fs::MakeDirs(target_dir, 0700); !s) {
    return FromError(500, s.error());
  }
  if (platform::Status s = WriteFile(target_dir + "/" + file, content); !s) {
    return FromError(500, s.error());
  }
  return Done{};
}

Outcome<Done> Store::RecordGit(const std::string& user, const std::string& project,
                               const std::string& command,
                               const std::map<std::string, std::string>& params) {
  auto dir = ProjectDir(user, project);
  if (!dir.ok()) return dir.fault();
  platform::json::Writer w;
  w.BeginObject().Key("time").Int(NowMillis()).Key("user").String(user);
  w.Key("project").String(project).Key("command").String(command);
  w.Key("params").StringMap(params).EndObject();
  std::string line = w.str() + "\n";
  std::string path = root_ + "/git.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FromError(500, platform::fs::SystemError("open", "git.log", errno));
  platform::fs::UniqueFd owned(fd);
  if (platform::Status s = platform::fs::WriteAll(fd, line); !s) return FromError(500, s.error());
  return Done{};
}

}  // namespace devserver
