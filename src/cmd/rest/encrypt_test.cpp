/*
 * Checks the token cache's sealing through real files in a scratch directory. The fixture seals a
 * text into a file and opens it again by path, and the tests compare the round trip, the raw
 * bytes, the exact error texts and the log lines. The error texts and the byte counts are pinned,
 * so a change of file layout or wording shows up here.
 */
#include "cmd/rest/encrypt.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cmd/rest/encrypt_internal.h"
#include "cmd/rest/testing.h"
#include "tests/support/process.h"

namespace cmd::rest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each helper opens and closes its own descriptor, so sealing starts in an emptied file and
// opening reads from the first byte.
class SealTest : public ::testing::Test {
 protected:
  // Seals `text` into a new file and returns its path.
  std::string SealToFile(const std::string& name, const std::string& text,
                         const platform::Secret& key) {
    std::string path = dir_.path() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a string cannot do, and it would skip the close.
    EXPECT_TRUE(encrypt(platform::Secret(text), key, fd));
    ::close(fd);
    return path;
  }
  platform::Result<platform::Secret> OpenFile(const std::string& path,
                                              const platform::Secret& key) {
    int fd = ::open(path.c_str(), O_RDONLY);
    auto text = decrypt(key, fd);
    ::close(fd);
    return text;
  }
  // One read of at most 4096 bytes, enough for the short texts sealed here; a failed read gives an
  // empty string.
  std::string Raw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  testsupport::ScratchDir dir_;
};

TEST_F(SealTest, KeyIsTheHexDigitsOfTheSecretsMd5) {
  EXPECT_EQ(CacheKey(platform::Secret("")).reveal(), "d47674ac2c7e54972b55dccb0338e717");
  EXPECT_EQ(CacheKey(platform::Secret("abc")).reveal(), "9098b617171e5464c43a69093fed6963");
}

TEST_F(SealTest, SealsFreshlyAndOpensUnderTheSameSecretOnly) {
  platform::Secret key = CacheKey(platform::Secret("s3cr3t"));
  const std::string text = "{\"token\":\"abc\"}";
  std::string a = SealToFile("a", text, key);
  std::string b = SealToFile("b", text, key);
  // The 28 extra bytes are the 12-byte nonce and the 16-byte tag, so this 15-byte text fills 43
  // bytes.
  EXPECT_EQ(Raw(a).size(), text.size() + 28);
  EXPECT_NE(Raw(a), Raw(b));
  for (const std::string& path : {a, b}) {
    auto opened = OpenFile(path, key);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->reveal(), text);
  }
  // The two secrets differ only in the case of the last letter, yet opening must fail at the tag
  // instead of returning garbled text.
  auto other = OpenFile(a, CacheKey(platform::Secret("s3cr3T")));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "cipher: message authentication failed");

  // The empty secret still gives a working key.
  platform::Secret empty_key = CacheKey(platform::Secret(""));
  auto reopened = OpenFile(SealToFile("c", text, empty_key), empty_key);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->reveal(), text);
}

TEST_F(SealTest, TracesShowSizesButNeverTextOrKey) {
  platform::Secret key = CacheKey(platform::Secret("s3cr3t"));
  std::string sealed = SealToFile("a", "the-access-token", key);
  // The file is cut to zero bytes next, too short to hold even a nonce and a tag.
  std::string empty = SealToFile("empty", "", key);
  ::truncate(empty.c_str(), 0);

  testing::LogCapture log;
  ASSERT_TRUE(OpenFile(sealed, key));
  auto short_file = OpenFile(empty, key);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().message(), "ciphertext too short");
  std::string lines = log.Text();
  // 16 bytes of text plus 28 of nonce and tag.
  EXPECT_THAT(lines, HasSubstr("reading 44 bytes"));
  EXPECT_THAT(lines, HasSubstr("decrypted text: [MASKED]"));
  EXPECT_THAT(lines, HasSubstr("reading 0 bytes"));
  EXPECT_THAT(lines, Not(HasSubstr("the-access-token")));
  EXPECT_THAT(lines, Not(HasSubstr(key.reveal())));
}

}  // namespace
}  // namespace cmd::rest
