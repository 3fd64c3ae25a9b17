// Archives are built and read in memory: an export is answered as one body,
// and an import arrives as one multipart part. Every libzip handle below has
// an owner that releases it on every way out.
#include "devserver/zipio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace devserver {
namespace {

namespace stdfs = std::filesystem;
using platform::Error;
using platform::Result;
using platform::Status;

// An archive with no entries: the end of central directory record alone.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

// Pairs zip_error_init with zip_error_fini. It cannot be copied, since two copies would each
// release the same state.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &error_; }
  // libzip keeps ownership of the message, so it is copied into a string that can outlive this
  // object.
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

// Holds one reference to a libzip source and drops it on destruction. Null is accepted, so the
// result of a create call can be wrapped first and checked afterwards.
class Source {
 public:
  explicit Source(zip_source_t* source) : source_(source) {}
  ~Source() {
    if (source_ != nullptr) zip_source_free(source_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  zip_source_t* get() const { return source_; }
  // The archive that opened this source now owns it.
  zip_source_t* release() { return std::exchange(source_, nullptr); }

 private:
  zip_source_t* source_;
};

// Unless Close ran, the destructor discards the archive, which drops pending changes without
// writing them. An early return from ZipTree therefore writes nothing.
class Archive {
 public:
  explicit Archive(zip_t* archive) : archive_(archive) {}
  ~Archive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  zip_t* get() const { return archive_; }
  // Writes the archive out; the handle is gone afterwards, whatever happens.
  Status Close() {
    // Clearing the member first keeps the destructor away from a handle that zip_close frees on
    // success. Call Close at most once, on a non-null archive.
    zip_t* archive = std::exchange(archive_, nullptr);
    if (zip_close(archive) != 0) {
      // A failed zip_close leaves the archive open, so it still has to be discarded. The message
      // is copied first because discarding frees it.
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      return Error("writing the archive: " + text);
    }
    return platform::Ok();
  }

 private:
  zip_t* archive_;
};

class EntryReader {
 public:
  explicit EntryReader(zip_file_t* file) : file_(file) {}
  ~EntryReader() {
    if (file_ != nullptr) zip_fclose(file_);
  }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  zip_file_t* get() const { return file_; }

 private:
  zip_file_t* file_;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Directories and regular files below `root`, relative, parents first and
// names in byte order; links and other kinds are skipped.
Status ListTree(const stdfs::path& root, const std::string& prefix,
                std::vector<std::pair<std::string, bool>>& out) {
  std::error_code ec;
  std::vector<stdfs::directory_entry> entries;
  // A failed increment also ends the loop with ec set, so the one check below covers both opening
  // the directory and stepping through it.
  for (stdfs::directory_iterator it(root / prefix, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return Error("listing " + (root / prefix).string() + ": " + ec.message());
  // Directory iteration has no specified order; sorting makes the entry order repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& entry : entries) {
    std::string name = prefix + entry.path().filename().string();
    // symlink_status examines the link itself, so a link to a directory is skipped and the
    // recursion cannot loop through one.
    stdfs::file_status st = entry.symlink_status(ec);
    if (ec) return Error("examining " + entry.path().string() + ": " + ec.message());
    if (stdfs::is_directory(st)) {
      // A directory "a" holding "b", next to a file "a.txt", comes out as "a/", "a/b", "a.txt".
      out.emplace_back(name + "/", true);
      if (Status s = ListTree(root, name + "/", out); !s) return s;
    } else if (stdfs::is_regular_file(st)) {
      out.emplace_back(name, false);
    }
  }
  return platform::Ok();
}

// Reads until zip_source_read gives 0 at the end or a negative number on failure; after a failure
// the bytes gathered so far are dropped.
Result<std::string> ReadSource(zip_source_t* source) {
  if (zip_source_open(source) != 0) {
    return Error(std::string("reading the archive: ") +
                 zip_error_strerror(zip_source_error(source)));
  }
  std::string data;
  char buffer[65536];
  zip_int64_t n;
  while ((n = zip_source_read(source, buffer, sizeof buffer)) > 0) {
    data.append(buffer, static_cast<size_t>(n));
  }
  zip_source_close(source);
  if (n < 0) return Error("reading the archive");
  return data;
}

// What an archive may still unpack to, counted down as bytes are written.
struct Budget {
  int64_t max;
  int64_t left;
};

// Unpacks one entry into a new file, charging its bytes to the budget that Unzip shares between
// entries. The parent directory must exist already. On failure a partly written file stays behind.
Status WriteEntry(zip_t* archive, zip_uint64_t index, const stdfs::path& target,
                  const std::string& name, Budget& budget) {
  EntryReader entry(zip_fopen_index(archive, index, 0));
  if (entry.get() == nullptr) return Error("entry " + name + ": " + zip_strerror(archive));
  // O_EXCL makes a second entry for the same path fail instead of overwriting the first: "a/b" and
  // "a/./b" both become "a/b", and the later one gets EEXIST.
  Fd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    if (errno == EEXIST) return Error("entry " + name + " clashes with another entry");
    return Error("entry " + name + ": " + std::strerror(errno));
  }
  char buffer[65536];
  zip_int64_t n;
  while ((n = zip_fread(entry.get(), buffer, sizeof buffer)) > 0) {
    // Checked before the piece is written, so the limit is never passed on disk. With a limit of
    // 100000, a first piece of 65536 leaves 34464, and a second full piece is refused.
    if (n > budget.left) {
      return Error("archive unpacks to more than " + std::to_string(budget.max) + " bytes");
    }
    budget.left -= n;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    for (zip_int64_t done = 0; done < n;) {
      ssize_t w = write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error("entry " + name + ": " + std::strerror(errno));
      done += w;
    }
  }
  if (n < 0) return Error("entry " + name + ": " + zip_file_strerror(entry.get()));
  return platform::Ok();
}

}  // namespace

Result<std::string> ZipTree(const std::string& root) {
  std::vector<std::pair<std::string, bool>> entries;
  if (Status s = ListTree(root, "", entries); !s) return s.error();
  // libzip does not write an archive that has no entries: zip_close removes it instead. The fixed
  // bytes stand in for that case.
  if (entries.empty()) return std::string(kEmptyArchive, sizeof kEmptyArchive);

  ZipError error;
  // An empty in-memory source that libzip grows as it writes. It is declared before the archive so
  // that the archive is destroyed first.
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, error.get()));
  if (buffer.get() == nullptr) return Error("creating the archive: " + error.text());
  Archive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, error.get()));
  if (archive.get() == nullptr) return Error("creating the archive: " + error.text());
  zip_source_keep(buffer.get());  // the archive holds one reference, we keep the other

  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      if (zip_dir_add(archive.get(), name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        return Error("adding " + name + ": " + zip_strerror(archive.get()));
      }
      continue;
    }
    std::string path = (stdfs::path(root) / name).string();
    // Start 0 and length -1 mean the whole file. The contents are read during zip_close, so the
    // tree must stay in place until then, and a read failure surfaces from Close.
    zip_source_t* file = zip_source_file(archive.get(), path.c_str(), 0, -1);
    if (file == nullptr) return Error("adding " + name + ": " + zip_strerror(archive.get()));
    // The archive takes over the source only on success; after a failure it is still ours to free.
    if (zip_file_add(archive.get(), name.c_str(), file, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(file);
      return Error("adding " + name + ": " + zip_strerror(archive.get()));
    }
  }
  // The buffer receives the finished archive only when zip_close commits it, so Close has to come
  // before ReadSource.
  if (Status s = archive.Close(); !s) return s.error();
  return ReadSource(buffer.get());
}

Result<std::string> SafeEntryName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return Error("entry name holds a NUL or backslash");
  }
  // Checked ahead of the loop, which would otherwise drop the empty first element and turn
  // "/etc/x" into "etc/x".
  if (!name.empty() && name.front() == '/')
    return Error("absolute entry name " + std::string(name));
  bool is_dir = !name.empty() && name.back() == '/';
  std::string out;
  size_t start = 0;
  // The bound is inclusive because the last element may be empty. "a/./b/" splits into "a", ".",
  // "b" and "", giving "a/b", and the slash is put back afterwards. Only a whole element ".." is
  // refused, so "a..b" passes.
  while (start <= name.size()) {
    size_t end = std::min(name.find('/', start), name.size());
    std::string_view element = name.substr(start, end - start);
    if (element == "..") return Error("entry name " + std::string(name) + " leads upwards");
    if (!element.empty() && element != ".") {
      if (!out.empty()) out += '/';
      out += element;
    }
    start = end + 1;
  }
  if (is_dir && !out.empty()) out += '/';
  return out;
}

Status Unzip(std::string_view data, const std::string& dest, int64_t max_bytes) {
  ZipError error;
  // The source refers to the caller's bytes without copying them, so data must stay valid until
  // the archive is gone.
  Source buffer(zip_source_buffer_create(data.data(), data.size(), 0, error.get()));
  if (buffer.get() == nullptr) return Error("reading the archive: " + error.text());
  Archive archive(zip_open_from_source(buffer.get(), ZIP_RDONLY | ZIP_CHECKCONS, error.get()));
  if (archive.get() == nullptr) return Error("not a zip archive: " + error.text());
  // Opening succeeded, so the archive now frees the source; keeping our pointer would free it
  // twice.
  buffer.release();

  Budget budget{max_bytes, max_bytes};
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return Error(std::string("entry name: ") + zip_strerror(archive.get()));
    auto name = SafeEntryName(raw);
    if (!name) return name.error();
    if (name->empty()) continue;

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes);
    // Unix archivers put the file mode in the upper 16 bits: 0xA1FF0000 gives 0120777, a symbolic
    // link. For other systems the mode is taken as 0, which is no link.
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    if (S_ISLNK(mode)) return Error("entry " + *name + " is a symbolic link");

    stdfs::path target = stdfs::path(dest) / *name;
    std::error_code ec;
    // back() needs a non-empty name, which the skip above guarantees. A directory that exists
    // already is no error, so it may be listed twice or after its files.
    if (name->back() == '/') {
      stdfs::create_directories(target, ec);
      if (ec) return Error("entry " + *name + ": " + ec.message());
      continue;
    }
    // An archive may hold "a/b" without listing "a/", so the parents are created here.
    stdfs::create_directories(target.parent_path(), ec);
    if (ec) return Error("entry " + *name + ": " + ec.message());
    if (Status s = WriteEntry(archive.get(), index, target, *name, budget); !s) return s;
  }
  return platform::Ok();
}

}  // namespace devserver
