/*
 * Checks the removal code against a real directory made afresh for each test, comparing what is
 * left on disk with what should be. One test calls RemoveTreeNow directly on a tree with links, a
 * FIFO and deep nesting; the other follows TrackedCount as guards are made, moved, released and
 * dropped. The slot table is shared by the whole process, so the second test notes the count it
 * starts from.
 */
#include "platform/fs/cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "platform/fs/fs.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (stdfs::temp_directory_path() / "cleanup-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name) const {
    stdfs::create_directories(stdfs::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << name;
  }
  // Directories are listed too, relative to the root; the iterator does not descend through
  // directory links.
  std::set<std::string> Entries(const std::string& under = "") const {
    std::set<std::string> names;
    std::string root = under.empty() ? dir_ : Path(under);
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
      names.insert(stdfs::relative(e.path(), root).string());
    }
    return names;
  }

  std::string dir_;
};

TEST_F(CleanupTest, RemoveTreeNowRemovesEverythingBelowAndFollowsNoLink) {
  Write("outside/keep.txt");
  Write("tree/a.txt");
  Write("tree/b/c/d/e.txt");
  Write("tree/b/f.txt");
  Write("tree/z/y.txt");
  stdfs::create_directories(Path("tree/empty/deeper"));
  std::string deep = "tree";
  // Each round of the removal starts again from the top and removes one directory, so this chain
  // alone takes 40 rounds.
  for (int i = 0; i < 40; ++i) deep += "/n";
  Write(deep + "/leaf");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/b/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/keep.txt").c_str(), Path("tree/filelink").c_str()), 0);
  // Not being a directory, the FIFO is unlinked without being opened, so the lack of a writer
  // cannot block the walk.
  ASSERT_EQ(mkfifo(Path("tree/z/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("link-to-outside").c_str()), 0);

  RemoveTreeNow(Path("tree").c_str());
  RemoveTreeNow(Path("link-to-outside").c_str());  // the link goes, not what it names
  RemoveTreeNow(Path("missing").c_str());

  EXPECT_EQ(Entries(), (std::set<std::string>{"outside", "outside/keep.txt"}));
}

TEST_F(CleanupTest, GuardsRecordTheirPathsWhileTheyHoldThem) {
  const int before = TrackedCount();
  std::string released;
  {
    auto temp = CreateTempFile(dir_, "t-", "");
    ASSERT_TRUE(temp);
    released = temp->path;
    auto tree = MakePrivateDir(dir_, "d-");
    ASSERT_TRUE(tree);
    EXPECT_EQ(TrackedCount(), before + 2);
    // The move hands over the slot with the path, so the count stays the same.
    RemoveGuard moved = std::move(*tree);
    EXPECT_EQ(TrackedCount(), before + 2);
    temp->guard.Release();
    EXPECT_EQ(TrackedCount(), before + 1);
  }
  EXPECT_EQ(TrackedCount(), before);
  EXPECT_TRUE(stdfs::exists(released));
  stdfs::remove(released);

  // A full table: the guards past it still remove their paths.
  std::vector<RemoveGuard> guards;
  // Starting from an empty table, 67 guards fill the 64 slots and the last 3 get slot -1.
  for (int i = 0; i < kMaxTrackedPaths + 3; ++i) {
    Write("f" + std::to_string(i));
    guards.emplace_back(Path("f" + std::to_string(i)), RemoveGuard::Kind::File);
  }
  EXPECT_EQ(TrackedCount(), kMaxTrackedPaths);
  EXPECT_EQ(TrackTemp(Path("other"), RemoveKind::File), -1);
  guards.clear();
  EXPECT_EQ(TrackedCount(), before);
  EXPECT_THAT(Entries(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace platform::fs
