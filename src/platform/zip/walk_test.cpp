/*
 * Runs Walk over a small real tree in a scratch directory and checks the exact sequence of paths
 * it hands out. The fixture builds the tree afresh for each test, and Visit turns a walk into
 * lines that can be compared as a whole. The tests cover order, links, the spelling of the root
 * and its children, and the point at which errors stop the walk.
 */
#include "platform/zip/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/zip/test_archive.h"

namespace platform::zip {
namespace {

// Visits the tree and records "<path> <kind>" lines, kind d, l or f.
std::vector<std::string> Visit(const std::string& root, Status* result = nullptr) {
  std::vector<std::string> seen;
  Status s = Walk(root, [&](const std::string& path, const FileInfo& info) {
    seen.push_back(path + (info.IsDir() ? " d" : S_ISLNK(info.mode) ? " l" : " f"));
    return Ok();
  });
  if (result != nullptr) *result = s;
  return seen;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names chosen so that per-directory byte order differs from sorting
    // whole paths ("a-b" < "a/..." would put a-b first) and from case-blind
    // order ("B" < "a").
    for (const char* d : {"t/a/inner", "t/empty", "elsewhere"}) {
      std::filesystem::create_directories(dir_ / d);
    }
    // The directories must exist by now, since ofstream does not create them. Each file holds its
    // own relative path.
    for (const char* f : {"t/B", "t/a-b", "t/a.txt", "t/a/x", "t/a/inner/y", "elsewhere/z"}) {
      std::ofstream(dir_ / f) << f;
    }
    std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "t/link-dir");
    std::filesystem::create_symlink("B", dir_ / "t/link-file");
  }
  testing::ScratchDir dir_;
};

TEST_F(WalkTest, DepthFirstInByteOrderWithoutEnteringLinks) {
  const std::string t = dir_ / "t";
  EXPECT_EQ(Visit(t), (std::vector<std::string>{
                          t + " d",
                          t + "/B f",
                          t + "/a d",
                          t + "/a/inner d",
                          t + "/a/inner/y f",
                          t + "/a/x f",
                          t + "/a-b f",
                          t + "/a.txt f",
                          t + "/empty d",
                          t + "/link-dir l",
                          t + "/link-file l",
                      }));
}

TEST_F(WalkTest, RootIsHandedAsGivenAndChildrenCleaned) {
  const std::string t = dir_ / "t";
  // With "/a/inner" appended, the first root gives "t//a/inner". The walk hands that back
  // unchanged, while the child comes out as the clean "t/a/inner/y".
  for (const std::string& root : {t + "/", t + "/./", dir_.path() + "//t/a/.."}) {
    std::vector<std::string> seen = Visit(root + "/a/inner");
    EXPECT_EQ(seen, (std::vector<std::string>{root + "/a/inner d", t + "/a/inner/y f"})) << root;
  }
}

TEST_F(WalkTest, LinkOrFileAsRootIsVisitedAlone) {
  const std::string link = dir_ / "t/link-dir";
  EXPECT_EQ(Visit(link), (std::vector<std::string>{link + " l"}));
  // A trailing "/" makes lstat look through the link.
  EXPECT_EQ(Visit(link + "/"), (std::vector<std::string>{link + "/ d", dir_ / "t/link-dir/z f"}));
  const std::string file = dir_ / "t/B";
  EXPECT_EQ(Visit(file), (std::vector<std::string>{file + " f"}));
}

TEST_F(WalkTest, ErrorsStopTheWalk) {
  Status result;
  const std::string missing = dir_ / "missing";
  EXPECT_TRUE(Visit(missing, &result).empty());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "lstat " + missing + ": no such file or directory");

  // The visitor's failure is the walk's result; nothing is visited after it.
  std::vector<std::string> seen;
  Status stopped = Walk(dir_ / "t", [&](const std::string& path, const FileInfo&) {
    seen.push_back(path);
    // Six paths are seen by the time this one fails: t, B, a, a/inner, a/inner/y and a/x. The rest
    // of t, from a-b on, must not appear.
    if (path == dir_ / "t/a/x") return Status(Error("stop here"));
    return Ok();
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "stop here");
  EXPECT_EQ(seen.back(), dir_ / "t/a/x");
  EXPECT_EQ(seen.size(), 6u);
}

TEST_F(WalkTest, UnlistableDirectoryStopsBeforeItIsVisited) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const std::string locked = dir_ / "t/a";
  // lstat on the directory still works with mode 0, because it needs search permission on the
  // parent only; the failure therefore comes from opening it. The mode is restored right after the
  // walk, before any assertion can leave the test, so that the directory can be listed again.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  Status result;
  std::vector<std::string> seen = Visit(dir_ / "t", &result);
  ::chmod(locked.c_str(), 0755);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "open " + locked + ": permission denied");
  // "B" sorts before "a", so it is the last path visited; "a" itself is missing because listing it
  // failed first.
  EXPECT_EQ(seen.back(), dir_ / "t/B f");
}

}  // namespace
}  // namespace platform::zip
