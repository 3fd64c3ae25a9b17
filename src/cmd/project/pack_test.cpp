/*
 * Packs real directory trees with zipFiles and examines the resulting archives, both through the
 * test reader and through unzip, Python and bsdtar. ZipFilesTest supplies the scratch directory
 * and the steps Pack, then Read or Names, which share the path of the latest archive; TreeTest
 * adds a fixed tree whose expected entries are in kTreeNames. The remaining tests cover spellings
 * of the root, roots that give no entries, failures in the middle and at the end, and the debug
 * trace. The external tools must be installed for the tests that run them.
 */
#include "cmd/project/pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/zip/test_archive.h"
#include "platform/zip/zip_writer.h"

namespace cmd::project {
namespace {

namespace fsys = std::filesystem;
using platform::zip::testing::Archive;
using platform::zip::testing::Entry;
using platform::zip::testing::ExtraBlocks;
using platform::zip::testing::PythonCompare;
using platform::zip::testing::RunTool;
using platform::zip::testing::ScratchDir;
using platform::zip::testing::ShellQuote;
using platform::zip::testing::ToolResult;

// The accented letter as its two UTF-8 bytes, spelled out so that the name does not depend on the
// encoding of the source.
const std::string kCafe = "caf\xc3\xa9.txt";

// The order matters: writing after the chmod would fail for a 0444 file, and writing after
// utimensat would change the modification time again. The stream is a temporary, so it is closed
// before the mode is set. The explicit chmod also makes the mode independent of the umask.
void WriteFile(const std::string& path, const std::string& data, mode_t mode, int64_t mtime) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ZipFilesTest : public ::testing::Test {
 protected:
  // Packs `root` into a new archive file; returns zipFiles' result.
  platform::Status Pack(const std::string& root, const std::string& name = "out.zip") {
    // Remembered for Read and Names, which look at the latest archive. O_TRUNC lets a test pack
    // several times under the same name.
    archive_ = dir_ / name;
    const int fd = ::open(archive_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Ownership of the descriptor passes to zipFiles, which closes it, so the archive can be read
    // as soon as this returns.
    return zipFiles(root, platform::fs::UniqueFd(fd));
  }
  // An unreadable archive is recorded as a failure and replaced by an empty one, so callers can go
  // on without a check of their own.
  Archive Read() {
    std::string error;
    std::optional<Archive> a = platform::zip::testing::ReadArchive(archive_, &error);
    EXPECT_TRUE(a.has_value()) << error;
    return a.value_or(Archive{});
  }
  // Reads the archive from disk again on each call, and keeps the order of the entries.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Entry& e : Read().entries) names.push_back(e.name);
    return names;
  }

  ScratchDir dir_;
  std::string archive_;
};

// A tree with every kind of entry: nested and empty directories, links to a
// file and to a directory, a read-only file, an executable, a non-ASCII
// name, names that differ in case.
class TreeTest : public ZipFilesTest {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    WriteFile(root_ + "/Upper.txt", "upper\n", 0644, 1600000000);
    WriteFile(root_ + "/lower.txt", "lower\n", 0644, 1600000002);
    WriteFile(root_ + "/a/nested/deep.txt", std::string(5000, 'd'), 0600, 1500000000);
    WriteFile(root_ + "/a.sh", "#!/bin/sh\necho hi\n", 0755, 1600000004);
    WriteFile(root_ + "/" + kCafe, "caf\xc3\xa9\n", 0644, 1600000006);
    WriteFile(root_ + "/readonly.txt", "keep\n", 0444, 1600000008);
    WriteFile(dir_ / "outside/o.txt", "outside\n", 0644, 1600000010);
    fsys::create_directories(root_ + "/empty");
    // The target is relative to the link's own place, so it means the "outside" directory next to
    // root_. Its o.txt must not appear in the archive.
    fsys::create_directory_symlink("../outside", root_ + "/link-to-dir");
    fsys::create_symlink("a/nested/deep.txt", root_ + "/link-to-file");
  }
  std::string root_;
};

// Siblings are in byte order, and the content of a directory follows it directly. So "a/nested/"
// comes before "a.sh", although sorting the full paths would put "a.sh" first, "." being lower
// than "/".
const std::vector<std::string> kTreeNames = {
    "Upper.txt", "a/",           "a/nested/",    "a/nested/deep.txt", "a.sh",         kCafe,
    "empty/",    "link-to-dir/", "link-to-file", "lower.txt",         "readonly.txt",
};

// Compares each header field with the file on disk, then pins a few entries to literal numbers so
// that a mistake in the derivation cannot hide itself.
TEST_F(TreeTest, EntriesInWalkOrderWithTheirAttributes) {
  ASSERT_TRUE(Pack(root_).ok());
  Archive a = Read();
  // Has to hold before the fixed indexes at the end of the test are used.
  ASSERT_EQ(Names(), kTreeNames);
  EXPECT_FALSE(a.zip64_end);
  for (const Entry& e : a.entries) {
    SCOPED_TRACE(e.name);
    // What the entry should say comes from the file itself, through links.
    std::string path = root_ + "/" + e.name;
    if (path.back() == '/') path.pop_back();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const bool dir = S_ISDIR(st.st_mode);
    EXPECT_EQ(e.name.back() == '/', dir);
    // In the ZIP format 0 is stored and 8 is deflated.
    EXPECT_EQ(e.method, dir ? 0 : 8);
    // Bit 11 marks a name as UTF-8; it is expected only for the one name that is not plain ASCII.
    const uint16_t utf8 = e.name == kCafe ? 0x0800 : 0;
    // Bit 3 says that checksum and sizes follow the data in a descriptor. Directories have no data
    // and so neither the bit nor a descriptor.
    EXPECT_EQ(e.flags, (dir ? 0 : 0x0008) | utf8);
    EXPECT_EQ(e.local.flags, e.flags);
    // The high byte 3 is the Unix host and the low byte 0x14 is 20, version 2.0; zipinfo shows the
    // pair as "2.0 unx" in the next test.
    EXPECT_EQ(e.made_by, 0x0314);
    EXPECT_EQ(e.version_needed, 20);
    EXPECT_EQ(e.descriptor.has_value(), !dir);
    if (!dir) {
      EXPECT_EQ(e.uncompressed, static_cast<uint64_t>(st.st_size));
    }
    // The Unix mode fills the upper 16 bits, and the low bits repeat it in DOS terms: 0x01 for
    // read-only, when the owner cannot write, and 0x10 for a directory. For readonly.txt that
    // makes 0100444 shifted by 16, plus 0x01.
    uint32_t external = (st.st_mode & 0xFFFF) << 16;
    if ((st.st_mode & S_IWUSR) == 0) external |= 0x01;
    if (dir) external |= 0x10;
    EXPECT_EQ(e.external, external);
    // The extended timestamp block: one flag byte and then four little-endian bytes of Unix time,
    // hence the size of 5 and the offset of 1 below.
    const std::string stamp = ExtraBlocks(e.extra)[0x5455];
    ASSERT_EQ(stamp.size(), 5u);
    EXPECT_EQ(platform::zip::testing::Le(stamp, 1, 4), static_cast<uint64_t>(st.st_mtime));
    EXPECT_EQ(e.local.extra, e.extra);
    const platform::zip::DosTime dos = platform::zip::ToDosTime(st.st_mtime);
    EXPECT_EQ(e.date, dos.date);
    EXPECT_EQ(e.time, dos.time);
  }
  // Spot checks of the values the loop derives.
  EXPECT_EQ(a.entries[10].external, (0100444u << 16) | 0x01);  // readonly.txt
  EXPECT_EQ(a.entries[4].external, 0100755u << 16);            // a.sh
  EXPECT_EQ(a.entries[8].external, 0100600u << 16);            // link-to-file: the target's
  EXPECT_EQ(a.entries[7].external, (040755u << 16) | 0x10);    // link-to-dir: a directory
  // The target's time, 1500000000, is 0x59682f00, so its bytes are 00 2f 68 59 after the flag
  // byte. The length is given because the literal contains a NUL.
  EXPECT_EQ(ExtraBlocks(a.entries[8].extra)[0x5455], std::string("\x01\x00\x2f\x68\x59", 5));
}

// Cross-checks the archive with independent readers, so that an error shared by the writer and the
// test reader would still show.
TEST_F(TreeTest, ArchiveReadsBackInUnzipPythonAndBsdtar) {
  ASSERT_TRUE(Pack(root_).ok());

  ToolResult tested = RunTool("unzip -tq " + ShellQuote(archive_));
  EXPECT_EQ(tested.status, 0) << tested.output;
  ToolResult listed = RunTool("unzip -Z1 " + ShellQuote(archive_));
  std::string want_list;
  for (const std::string& n : kTreeNames) want_list += n + "\n";
  EXPECT_EQ(listed.output, want_list);

  // zipinfo's long form: mode from the external attributes, then the
  // version and host of "version made by".
  ToolResult info = RunTool("unzip -Z " + ShellQuote(archive_));
  std::map<std::string, std::string> lines;
  std::istringstream info_lines(info.output);
  for (std::string line; std::getline(info_lines, line);) {
    // Keyed by the text after the last space, with the value running up to and including " unx".
    // On a line without " unx " the search gives npos, and npos + 4 wraps to 3; such a line just
    // stores a short value that is not looked up.
    lines[line.substr(line.rfind(' ') + 1)] = line.substr(0, line.find(" unx ") + 4);
  }
  EXPECT_EQ(lines["a.sh"], "-rwxr-xr-x  2.0 unx");
  EXPECT_EQ(lines["readonly.txt"], "-r--r--r--  2.0 unx");
  EXPECT_EQ(lines["empty/"], "drwxr-xr-x  2.0 unx");
  EXPECT_EQ(lines["link-to-file"], "-rw-------  2.0 unx");

  ToolResult py = PythonCompare(archive_, root_);
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output,
            "Upper.txt 6 same\na/ dir\na/nested/ dir\na/nested/deep.txt 5000 same\n"
            "a.sh 18 same\n" +
                kCafe +
                " 6 same\nempty/ dir\nlink-to-dir/ dir\n"
                "link-to-file 5000 same\nlower.txt 6 same\nreadonly.txt 5 same\n");

  // Streamed extraction: entries found through their data descriptors, with
  // modes restored from the external attributes.
  const std::string out = dir_ / "extracted";
  fsys::create_directories(out);
  ToolResult extracted =
      RunTool("bsdtar -xpf - -C " + ShellQuote(out) + " < " + ShellQuote(archive_));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  // The link to a directory came out as an empty directory; the rest match.
  ToolResult diff = RunTool("diff -r -x link-to-dir " + ShellQuote(out) + " " + ShellQuote(root_));
  EXPECT_EQ(diff.status, 0) << diff.output;
  struct stat st {};
  // lstat looks at the extracted object itself, so a link in its place would not pass for a file
  // or directory.
  ASSERT_EQ(::lstat((out + "/a.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat((out + "/readonly.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ASSERT_EQ(::lstat((out + "/link-to-dir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(fsys::is_empty(out + "/link-to-dir"));
}

// Restores the working directory on the way out.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& to) : from_(fsys::current_path()) {
    // The old directory is already saved by the initializer, before this change.
    fsys::current_path(to);
  }
  ~ChangeDir() { fsys::current_path(from_); }

 private:
  fsys::path from_;
};

// Entry names depend on the place below the root, not on how the root was written, be it relative,
// absolute, with extra slashes or with "." and ".." in it.
TEST_F(ZipFilesTest, RootSpellingsGiveTheSameNames) {
  WriteFile(dir_ / "work/t/sub/f", "f", 0644, 1600000000);
  WriteFile(dir_ / "work/t/g", "g", 0644, 1600000000);
  const std::vector<std::string> want = {"g", "sub/", "sub/f"};
  const std::string work = dir_ / "work";
  ChangeDir cd(work);
  for (const std::string& root : {std::string("t"), std::string("t/"), std::string("./t"),
                                  std::string("./t/"), std::string("t/."), std::string("t//"),
                                  std::string("t/sub/.."), work + "/t", work + "/t/"}) {
    SCOPED_TRACE(root);
    ASSERT_TRUE(Pack(root).ok());
    EXPECT_EQ(Names(), want);
  }
  // Objects are destroyed in reverse order: this one goes back to `work` first, then `cd` goes
  // back to where the test started.
  ChangeDir into_root(work + "/t");
  for (const char* root : {".", "./"}) {
    SCOPED_TRACE(root);
    ASSERT_TRUE(Pack(root).ok());
    EXPECT_EQ(Names(), want);
  }
}

// A root that is a file or a symbolic link is visited only as the root itself, which gets no
// entry. Packing it therefore succeeds with an archive that is valid but empty.
TEST_F(ZipFilesTest, RootsWithoutEntriesGiveAnEmptyArchive) {
  fsys::create_directories(dir_ / "empty");
  WriteFile(dir_ / "file", "data", 0644, 1600000000);
  WriteFile(dir_ / "real/x", "x", 0644, 1600000000);
  fsys::create_directory_symlink("real", dir_ / "link");
  for (const std::string& root : {dir_ / "empty", dir_ / "file", dir_ / "link"}) {
    SCOPED_TRACE(root);
    ASSERT_TRUE(Pack(root).ok());
    Archive a = Read();
    EXPECT_TRUE(a.entries.empty());
    EXPECT_EQ(a.file_size, 22u) << "the end record alone";
    ToolResult py = PythonCompare(archive_, root);
    EXPECT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output, "");
  }
  // Through the link with a trailing "/" the directory is packed.
  ASSERT_TRUE(Pack(dir_ / "link/").ok());
  EXPECT_EQ(Names(), std::vector<std::string>{"x"});
}

// Entry "b" fails between "a.txt" and "c.txt". The absence of "c.txt" shows that the walk stopped,
// and the readable archive shows that it was finished all the same.
TEST_F(ZipFilesTest, FirstFailureStopsPackingAndTheArchiveIsFinished) {
  struct Case {
    std::string name;
    std::string link_target;  // of root/b, the entry that fails
    std::string error;        // with <b> standing for root/b
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"dangling link", "missing", "open <b>: no such file or directory", {"a.txt"}},
      // Opens, but reading fails: the entry holds what was read, nothing.
      {"unreadable", "/proc/self/mem", "read <b>: input/output error", {"a.txt", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the table gives each case its own tree: root-0, then root-1.
    const std::string root = dir_ / ("root-" + std::to_string(&c - cases.data()));
    WriteFile(root + "/a.txt", "first\n", 0644, 1600000000);
    WriteFile(root + "/c.txt", "never\n", 0644, 1600000000);
    // Links are followed when a file is added, so the target decides how the entry fails.
    fsys::create_symlink(c.link_target, root + "/b");
    platform::Status s = Pack(root);
    ASSERT_FALSE(s.ok());
    std::string want = c.error;
    // Replaces the 3 characters of "<b>" by the real path, known only at run time.
    want.replace(want.find("<b>"), 3, root + "/b");
    EXPECT_EQ(s.error().message(), want);
    EXPECT_EQ(Names(), c.entries);
    ToolResult tested = RunTool("unzip -tq " + ShellQuote(archive_));
    EXPECT_EQ(tested.status, 0) << tested.output;
  }

  // A missing root fails in the walk before the first entry, and the archive is still finished,
  // with no entries.
  const std::string missing = dir_ / "no-such-dir";
  platform::Status s = Pack(missing);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "lstat " + missing + ": no such file or directory");
  EXPECT_TRUE(Read().entries.empty());
}

// The second root is a plain file and gives no entries, so there the error can come only from
// finishing the archive.
TEST_F(ZipFilesTest, FailureToFinishTheArchiveIsReported) {
  WriteFile(dir_ / "root/f", "data", 0644, 1600000000);
  for (const std::string& root : {dir_ / "root", dir_ / "root/f"}) {
    SCOPED_TRACE(root);
    // This device opens normally, but writing to it fails with "no space left on device".
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    platform::Status s = zipFiles(root, platform::fs::UniqueFd(fd));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "write: no space left on device");
  }
}

TEST_F(ZipFilesTest, TracesEachVisitedPathWithItsSize) {
  WriteFile(dir_ / "root/sub/f.txt", "12345", 0644, 1600000000);
  // The target text "sub/f.txt" has 9 characters, the size expected for the link; the file it
  // points to has 5 bytes.
  fsys::create_symlink("sub/f.txt", dir_ / "root/link");
  struct stat sub {};
  // The size of a directory depends on the file system, so it is read here instead of being fixed
  // in the expectation.
  ASSERT_EQ(::lstat((dir_ / "root/sub").c_str(), &sub), 0);

  const std::string log_path = dir_ / "log";
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log_fd, 0);
  // The log settings are shared by the whole process, so the level is kept for restoring it after
  // the run.
  const platform::log::Level saved = platform::log::GetLevel();
  platform::log::SetOutput(log_fd);
  platform::log::SetFormat(platform::log::Format::Text);
  platform::log::SetLevel(platform::log::Level::Debug);
  platform::Status s = Pack(dir_ / "root");
  // Put back before the result is checked, because a failing ASSERT would leave the test at once
  // and later tests would log to a closed descriptor.
  platform::log::SetLevel(saved);
  platform::log::SetOutput(STDERR_FILENO);
  platform::log::SetFormat(platform::log::Format::Auto);
  ::close(log_fd);
  ASSERT_TRUE(s.ok());

  std::ifstream in(log_path);
  std::vector<std::string> traces;
  for (std::string line; std::getline(in, line);) {
    // Only the trace of added files counts; other debug lines are passed over.
    const size_t at = line.find("adding file: ");
    if (at == std::string::npos) continue;
    // Cuts the message at a closing quote if the log line has one, and otherwise keeps the rest of
    // the line.
    const size_t end = line.find_first_of("\"", at);
    traces.push_back(line.substr(at, end == std::string::npos ? end : end - at));
  }
  // The link reports its own size (the length of its target text).
  EXPECT_EQ(traces,
            (std::vector<std::string>{
                "adding file: " + (dir_ / "root/link") + ", size: 9",
                "adding file: " + (dir_ / "root/sub") + ", size: " + std::to_string(sub.st_size),
                "adding file: " + (dir_ / "root/sub/f.txt") + ", size: 5",
            }));
}

}  // namespace
}  // namespace cmd::project
