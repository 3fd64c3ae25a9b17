/*
 * Runs the platform::fs helpers against the real file system, covering descriptor ownership as
 * well as creating, reading, replacing and removing files. The fixture gives each test its own
 * fresh directory and a fixed umask, then undoes both afterwards. A test typically prepares files,
 * links or FIFOs with standard or POSIX calls, runs a helper and checks the outcome by another
 * route, such as a plain stream, lstat or a directory listing. Several tests compare error
 * messages word for word, so a changed wording in the helpers shows up here.
 */
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and dir_ may take
    // the name only after the call.
    std::string templ = (stdfs::temp_directory_path() / "fs-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The umask is process-wide and cuts bits from requested modes: under 077 a requested 0755
    // would come out as 0700. With 022, the modes 0600, 0644, 0700 and 0755 used below all pass
    // unchanged.
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    // With the error_code overload a failed removal does not throw out of TearDown.
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    // lstat reports on a link itself instead of its target. The mask keeps the permission, setuid,
    // setgid and sticky bits and drops the file type.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    // Lists one level only. directory_iterator promises no order, so a set makes the comparison
    // stable.
    for (const auto& e : stdfs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }

  std::string dir_;
  mode_t old_umask_ = 0;
};

TEST_F(FsTest, CreateNoFollowCreatesPrivateFileAndTruncates) {
  std::string path = Path("cache");
  {
    auto fd = CreateNoFollow(path, 0600);
    ASSERT_TRUE(fd) << fd.error().message();
    ASSERT_TRUE(WriteAll(fd->get(), "a longer first content"));
  }
  EXPECT_EQ(Mode(path), 0600u);
  {
    auto fd = CreateNoFollow(path, 0600);
    ASSERT_TRUE(fd);
    // Shorter than the first content on purpose: without truncation the file would read "shortger
    // first content".
    ASSERT_TRUE(WriteAll(fd->get(), "short"));
  }
  EXPECT_EQ(Slurp(path), "short");
}

TEST_F(FsTest, CreateNoFollowRefusesSymlinkAndLeavesTargetAlone) {
  std::string target = Path("target");
  std::ofstream(target) << "precious";
  std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  auto fd = CreateNoFollow(link, 0600);
  ASSERT_FALSE(fd);
  // Only the prefix is compared; the system's reason that follows is left open.
  EXPECT_THAT(fd.error().message(), ::testing::StartsWith("open " + link + ": "));
  EXPECT_EQ(Slurp(target), "precious");

  // A dangling link must not create its target either.
  std::string dangling = Path("dangling");
  ASSERT_EQ(symlink(Path("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(CreateNoFollow(dangling, 0600));
  EXPECT_FALSE(stdfs::exists(Path("nowhere")));
}

TEST_F(FsTest, OpenReadErrorNamesPathAndReason) {
  auto fd = OpenRead(Path("missing"));
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "open " + Path("missing") + ": no such file or directory");
}

// Only regular files and directories open, through links too; a FIFO with
// no writer (which a blocking open would wait on for ever), a device and a
// missing target do not.
TEST_F(FsTest, OpenFileOrDirOpensOnlyFilesAndDirectories) {
  std::ofstream(Path("file")) << "data";
  stdfs::create_directory(Path("dir"));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // A relative link target is resolved from the link's own directory, so "fifo" means the FIFO
  // inside dir_.
  stdfs::create_symlink("fifo", Path("to-fifo"));
  stdfs::create_symlink("file", Path("to-file"));
  stdfs::create_symlink("/dev/null", Path("to-null"));
  stdfs::create_symlink("missing", Path("dangling"));

  struct Case {
    std::string name;
    bool opens;
    std::string kind;
  };
  const Case cases[] = {
      {"file", true, "regular file"},   {"to-file", true, "regular file"},
      {"dir", true, "directory"},       {"fifo", false, "named pipe"},
      {"to-fifo", false, "named pipe"}, {"to-null", false, "character device"},
  };
  for (const Case& c : cases) {
    mode_t kind = 0;
    auto opened = OpenFileOrDir(Path(c.name), &kind);
    // There are two layers: the outer result fails only on an error such as a missing target,
    // while a path of the wrong kind succeeds with an empty inner value and still reports its
    // kind.
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().message();
    EXPECT_EQ(opened->has_value(), c.opens) << c.name;
    EXPECT_EQ(KindName(kind), c.kind) << c.name;
  }
  auto file = OpenFileOrDir(Path("file"));
  ASSERT_TRUE(file && *file);
  // The stat data comes along with the descriptor; "data" is 4 bytes.
  EXPECT_EQ((*file)->info.st_size, 4);
  EXPECT_EQ(*ReadAll((*file)->fd.get()), "data");

  auto dangling = OpenFileOrDir(Path("dangling"));
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().message(), "open " + Path("dangling") + ": no such file or directory");
}

TEST_F(FsTest, ReadAllWithLimitStopsOnePastIt) {
  std::ofstream(Path("big")) << std::string(200000, 'x');
  auto fd = OpenRead(Path("big"));
  ASSERT_TRUE(fd);
  // The one extra byte lets a caller tell "exactly at the limit" from "more than that": a file of
  // 100000 bytes would give 100000, this one gives 100001.
  auto text = ReadAll(fd->get(), 100000);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 100001u);
  // Opened again because the first descriptor's position has already moved past the start.
  auto small = OpenRead(Path("big"));
  ASSERT_TRUE(small);
  EXPECT_EQ(ReadAll(small->get(), 300000)->size(), 200000u);
}

TEST_F(FsTest, WriteAllAndReadAllRoundTripBeyondOneBuffer) {
  std::string data;
  // 7 and 256 share no factor, so every byte value occurs, NUL and newline included, and any
  // treatment as text would show.
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7));
  {
    auto fd = CreateNoFollow(Path("big"), 0644);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(WriteAll(fd->get(), data));
  }
  auto fd = OpenRead(Path("big"));
  ASSERT_TRUE(fd);
  auto read = ReadAll(fd->get());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, data);
  // Reading from a pipe (no size known up front).
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  UniqueFd reader(p[0]);
  {
    // The write end must close before ReadAll runs, since a pipe reports its end only when no
    // writer is left; otherwise the read would wait for ever. Five bytes fit in the pipe, so
    // writing with nobody reading yet does not block.
    UniqueFd writer(p[1]);
    ASSERT_TRUE(WriteAll(writer.get(), "piped"));
  }
  auto piped = ReadAll(reader.get());
  ASSERT_TRUE(piped);
  EXPECT_EQ(*piped, "piped");
  // A write to a read-only descriptor fails with the system's reason.
  auto ro = OpenRead(Path("big"));
  ASSERT_TRUE(ro);
  Status bad = WriteAll(ro->get(), "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "write: bad file descriptor");
}

TEST_F(FsTest, UniqueFdMoveTransfersOwnership) {
  int raw = open(dir_.c_str(), O_RDONLY);
  ASSERT_GE(raw, 0);
  // From here the descriptor belongs to the UniqueFd objects, and raw serves only for comparison.
  UniqueFd a(raw);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), raw);
  UniqueFd c;
  c = std::move(b);
  EXPECT_FALSE(b.valid());
  EXPECT_TRUE(c.Close());
  EXPECT_FALSE(c.valid());
  // F_GETFD changes nothing and gives -1 for a number that is not open.
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);  // closed exactly once
}

TEST_F(FsTest, TempDirFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, because setenv and unsetenv may invalidate what getenv returned. Later the
  // pointer itself is tested only for null, to tell an unset variable from an empty one.
  std::string saved_value = saved ? saved : "";
  struct Case {
    const char* value;  // nullptr: unset
    const char* want;
  };
  // An empty value counts as unset. Only the returned text is compared, and nothing here creates
  // /var/x.
  for (const Case& c : {Case{"/var/x", "/var/x"}, Case{"", "/tmp"}, Case{nullptr, "/tmp"}}) {
    if (c.value)
      setenv("TMPDIR", c.value, 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(TempDir(), c.want) << (c.value ? c.value : "(unset)");
  }
  if (saved)
    setenv("TMPDIR", saved_value.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(FsTest, CreateTempFileIsExclusivePrivateAndNamedByDigits) {
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    auto temp = CreateTempFile(dir_, "upload-", ".zip");
    ASSERT_TRUE(temp) << temp.error().message();
    EXPECT_TRUE(std::regex_match(temp->path, std::regex(dir_ + "/upload-[0-9]{9}\\.zip")))
        << temp->path;
    EXPECT_EQ(Mode(temp->path), 0600u);
    EXPECT_TRUE(temp->fd.valid());
    paths.insert(temp->path);
  }
  // The set drops duplicates, so a size of 20 means that no name was given out twice.
  EXPECT_EQ(paths.size(), 20u);

  // A failure that another random name cannot cure has to end the call with the system's reason.
  auto missing = CreateTempFile(Path("no-such-dir"), "x", "");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("no such file or directory"));
}

TEST_F(FsTest, MakePrivateDirAndMakeDirs) {
  auto priv = MakePrivateDir(dir_, "tmpl-");
  ASSERT_TRUE(priv) << priv.error().message();
  EXPECT_TRUE(std::regex_match(priv->path(), std::regex(dir_ + "/tmpl-[0-9]{9}")));
  // A directory needs the owner's execute bit to be entered, hence 0700 where a private file has
  // 0600.
  EXPECT_EQ(Mode(priv->path()), 0700u);

  std::string deep = Path("a/b/c/");
  ASSERT_TRUE(MakeDirs(deep, 0755));
  EXPECT_TRUE(stdfs::is_directory(Path("a/b/c")));
  // The parent a/b did not exist either, so this shows that intermediate directories get the
  // requested mode too.
  EXPECT_EQ(Mode(Path("a/b")), 0755u);
  EXPECT_TRUE(MakeDirs(deep, 0755));  // already there

  std::ofstream(Path("file")) << "x";
  // A regular file stands where a parent directory is needed.
  Status blocked = MakeDirs(Path("file/sub"), 0755);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(), ::testing::HasSubstr("not a directory"));
}

TEST_F(FsTest, RemoveGuardRemovesOnEveryWayOutUnlessReleased) {
  std::ofstream(Path("f")) << "x";
  ASSERT_TRUE(MakeDirs(Path("t/u"), 0755));
  std::ofstream(Path("t/u/g")) << "y";
  std::ofstream(Path("kept")) << "z";
  {
    RemoveGuard file(Path("f"), RemoveGuard::Kind::File);
    RemoveGuard tree(Path("t"), RemoveGuard::Kind::Tree);
    RemoveGuard moved(std::move(tree));  // only the new owner removes
    // The emptied path marks the moved-from guard as having nothing to remove.
    EXPECT_TRUE(tree.path().empty());
    RemoveGuard kept(Path("kept"), RemoveGuard::Kind::File);
    kept.Release();
  }
  // The guards have run at the end of the block: f is gone, and t with its nested u/g.
  EXPECT_EQ(Entries(), std::set<std::string>{"kept"});
}

TEST_F(FsTest, AtomicReplaceSwapsContentWithoutFollowingLinks) {
  std::string path = Path("cache");
  ASSERT_TRUE(AtomicReplace(path, "first", 0600));
  EXPECT_EQ(Slurp(path), "first");
  EXPECT_EQ(Mode(path), 0600u);
  // The new mode replaces the old one along with the content.
  ASSERT_TRUE(AtomicReplace(path, "second", 0644));
  EXPECT_EQ(Slurp(path), "second");
  EXPECT_EQ(Mode(path), 0644u);

  std::string target = Path("target");
  std::ofstream(target) << "precious";
  std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The link's own directory entry is replaced, so the name becomes a regular file and the old
  // target keeps its content.
  ASSERT_TRUE(AtomicReplace(link, "new", 0600));
  EXPECT_EQ(Slurp(target), "precious");
  EXPECT_FALSE(stdfs::is_symlink(link));
  EXPECT_EQ(Slurp(link), "new");
  EXPECT_EQ(Entries(), (std::set<std::string>{"cache", "link", "target"}));  // no temp left

  // A directory in the way: the rename fails and the temporary file is gone.
  ASSERT_TRUE(MakeDirs(Path("dir/inner"), 0755));
  EXPECT_FALSE(AtomicReplace(Path("dir"), "x", 0600));
  EXPECT_EQ(Entries(), (std::set<std::string>{"cache", "dir", "link", "target"}));
}

}  // namespace
}  // namespace platform::fs
