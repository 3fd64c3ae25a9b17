/*
 * Feeds environment file texts to Parse and compares the entries, their order included, or the
 * exact error. Small grammar cases go through ParseOk, while the limit cases build their large
 * texts in code. Read is tested on real files under /tmp, since it must check the kind of file
 * before it hands the content to Parse.
 */
#include "platform/dotenv/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace platform::dotenv {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reports a failure without stopping and returns no pairs, because gtest's ASSERT macros cannot be
// used in a function that returns a value. Entry declares no comparison, so entries are copied
// into pairs, which can be compared as a whole.
Pairs ParseOk(std::string_view text) {
  Result<std::vector<Entry>> parsed = Parse(text);
  if (!parsed) {
    ADD_FAILURE() << "parse failed: " << parsed.error().message() << "\n" << text;
    return {};
  }
  Pairs out;
  for (const Entry& e : *parsed) out.emplace_back(e.key, e.value);
  return out;
}

TEST(DotenvTest, Grammar) {
  struct Case {
    const char* name;
    const char* text;
    Pairs want;
  };
  // Some results depend on details of the parser. In "C : x=y" the colon comes first, so "x=y" is
  // the value. A reference to a name not yet defined gives nothing, but "$x_1" and the unclosed
  // "${X_1" are no references and stay as written. A repeated key keeps the position of its first
  // line. An unclosed quote falls through to the unquoted path and keeps its quote character.
  const Case cases[] = {
      {"blank and comment lines", "\n  \t\r\n# A=1\n   # B=2\nC=3\r\n", {{"C", "3"}}},
      {"both separators",
       "A=1\nB: 2\nC : x=y\nD=a:b\n",
       {{"A", "1"}, {"B", "2"}, {"C", "x=y"}, {"D", "a:b"}}},
      {"export prefix and blanks",
       "export A = 1 \n  export\tB=2\nexporter=3\n",
       {{"A", "1"}, {"B", "2"}, {"exporter", "3"}}},
      {"comments outside quotes",
       "A=x # note\nB=x#y\nC=\"x # y\" # note\nD='x#y'\n",
       {{"A", "x"}, {"B", "x"}, {"C", "x # y"}, {"D", "x#y"}}},
      {"single quotes are literal", R"(A='a\nb $X ${X} \$')", {{"A", R"(a\nb $X ${X} \$)"}}},
      {"double-quote escapes", R"(A="l1\nl2\r\"q\" \\ \x \$X")", {{"A", "l1\nl2\r\"q\" \\ x $X"}}},
      {"unquoted backslashes stay", R"(A=c:\dir\n)", {{"A", R"(c:\dir\n)"}}},
      {"expansion from earlier lines only",
       "A=$B\nB=b\nC=$B-${B}-$A\nD=\"[$C]\"\n",
       {{"A", ""}, {"B", "b"}, {"C", "b-b-"}, {"D", "[b-b-]"}}},
      {"names are upper case, digits and underscore",
       "X_1=v\nA=$X_1.$x_1.${x_1}.${X_1\n",
       {{"X_1", "v"}, {"A", "v.$x_1.${x_1}.${X_1"}}},
      {"escaped dollar",
       R"(B=b
A=\$B and $B)",
       {{"B", "b"}, {"A", "$B and b"}}},
      {"later line wins in place", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
      {"empty values", "A=\nB=''\nC=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"unclosed quote is plain text", "A=\"abc\nB='x\n", {{"A", "\"abc"}, {"B", "'x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseOk(c.text), c.want) << c.name;
}

TEST(DotenvTest, InvalidLineRejectsWholeFile) {
  // 2 + 65536 = 65538 bytes, two over the limit.
  const std::string long_line = "A=" + std::string(64 * 1024, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"A=1\nJUST_A_WORD\nB=2\n", "Can't separate key from value"},
      {"A#B=1\n", "Can't separate key from value"},
      {"A=1\n" + long_line + "\n", "line longer than 64 KiB"},
      // Each line doubles A: refused long before it could fill memory.
      {[] {
         // 1000 bytes doubled ten times are 1,024,000, still under 1 MiB (1,048,576). The eleventh
         // doubling passes it, so the remaining lines are never read.
         std::string text = "A=" + std::string(1000, 'x') + "\n";
         for (int i = 0; i < 40; ++i) text += "A=$A${A}\n";
         return text;
       }(),
       "value of A longer than 1 MiB"},
      // Each value under 1 MiB, but together past 64 MiB.
      {[] {
         // Each B value has 16 * 65000 = 1,040,000 bytes, just under 1 MiB. With A, 64 of them
         // make 66,625,000 bytes, below the total limit of 67,108,864, and the 65th passes it.
         std::string text = "A=" + std::string(65000, 'x') + "\n";
         for (int i = 0; i < 65; ++i) {
           text += "B" + std::to_string(i) + "=";
           for (int k = 0; k < 16; ++k) text += "$A";
           text += "\n";
         }
         return text;
       }(),
       "values longer than 64 MiB in all"},
  };
  for (const auto& [text, want] : cases) {
    Result<std::vector<Entry>> parsed = Parse(text);
    // Only the first 40 characters are shown, as some of these texts run to tens of thousands.
    ASSERT_FALSE(parsed.ok()) << text.substr(0, 40);
    EXPECT_EQ(parsed.error().message(), want);
  }
  // Exactly 65536 bytes with the "A=", the longest line still accepted.
  EXPECT_TRUE(Parse("A=" + std::string(64 * 1024 - 2, 'x')).ok());
}

TEST(DotenvTest, ReadFile) {
  char path[] = "/tmp/vedorez_dotenv_XXXXXX";
  // mkstemp writes the chosen name into path, which therefore has to be a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The first line has "=" before its colon, so the colon stays in the value; the second is split
  // at its colon.
  const std::string text = "TOKEN_URL=https://id.example/\nSCOPE: \"a b\"\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  Result<std::vector<Entry>> read = Read(path);
  // Removed before the assertions, so that a failing one leaves no file behind.
  std::remove(path);
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].value, "a b");

  Result<std::vector<Entry>> missing = Read(std::string(path) + "-none");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("no such file"), std::string::npos);
}

// A FIFO or a device is refused at once, never opened in a way that blocks.
TEST(DotenvTest, ReadsOnlyRegularFiles) {
  char dir[] = "/tmp/vedorez_dotenv_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/.env";
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = std::string(dir) + "/zero.env";
  // The link is followed: the message names the link's path but the kind of its target.
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, fifo + " is a named pipe, not a regular file"},
      {link, link + " is a character device, not a regular file"},
      {dir, std::string(dir) + " is a directory, not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    Result<std::vector<Entry>> read = Read(path);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error().message(), message);
  }
  // rmdir removes only an empty directory, so both entries go first.
  std::remove(link.c_str());
  std::remove(fifo.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace platform::dotenv
