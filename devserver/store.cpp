#include "devserver/store.h"

#include <fcntl.h>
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
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return Conflict("project " + project + " already exists");
    return FromError(500, platform::fs::SystemError("mkdir", project, errno));
  }
  return Done{};
}

Outcome<Done> Store::DeleteProject(const std::string& user, const std::string& project) {
  auto dir = ProjectDir(user, project);
  // As the service does: a project that is not there is already deleted.
  if (!dir.ok() && dir.fault().status == 404) return Done{};
  if (!dir.ok()) return dir.fault();
  std::error_code ec;
  stdfs::remove_all(dir.value(), ec);
  if (ec) return Internal("deleting project " + project + ": " + ec.message());
  stdfs::remove_all(root_ + "/workspace/" + user + "/" + project, ec);
  return Done{};
}

Outcome<Done> Store::ClearProject(const std::string& user, const std::string& project) {
  auto dir = ProjectDir(user, project);
  if (!dir.ok()) return dir.fault();
  std::error_code ec;
  std::vector<stdfs::path> children;
  for (stdfs::directory_iterator it(dir.value(), ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  for (const auto& child : children) {
    if (!ec) stdfs::remove_all(child, ec);
  }
  if (ec) return Internal("clearing project " + project + ": " + ec.message());
  return Done{};
}

Outcome<std::string> Store::ExportProject(const std::string& user,
                                          const std::string& project) const {
  auto dir = ProjectDir(user, project);
  if (!dir.ok()) return dir.fault();
  auto archive = ZipTree(dir.value());
  if (!archive) return FromError(500, archive.error());
  return std::move(archive).value();
}

Outcome<Done> Store::ImportArchive(const std::string& user, const std::string& project,
                                   std::string_view archive, int64_t max_unzipped) {
  auto dir = ProjectDir(user, project);
  if (!dir.ok()) return dir.fault();
  auto staging = platform::fs::MakePrivateDir(root_ + "/tmp", "import-");
  if (!staging) return FromError(500, staging.error());
  const platform::fs::RemoveGuard remove_staging = std::move(*staging);
  if (platform::Status s = Unzip(archive, remove_staging.path(), max_unzipped); !s) {
    return Refused(s.error());
  }
  if (platform::Status s = Merge(remove_staging.path(), dir.value()); !s) {
    return FromError(500, s.error());
  }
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
