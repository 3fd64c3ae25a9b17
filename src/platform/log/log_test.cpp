/*
 * Runs the logger against real descriptors: LoggerTest points it at a temporary file, and
 * FdCapture redirects standard error for the output that goes there directly. Since each line
 * carries the current time, lines are matched by regular expression. The helpers for quoting, byte
 * lists, function names and times are checked by tables of input and expected text. Logger
 * settings, environment variables and descriptors belong to the whole process, so tests that
 * change them put them back.
 */
#include "platform/log/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/quote.h"

namespace platform::log {
namespace {

using ::testing::MatchesRegex;

// Rewinds first, because writing left the offset at the end. Reading to the end puts it back
// there, so lines logged later are still appended.
std::string ReadAll(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Points a descriptor at a fresh temporary file for the life of the object.
class FdCapture {
 public:
  // A duplicate of the original descriptor is saved before dup2 replaces the target; without it
  // the target could not be restored.
  explicit FdCapture(int target) : target_(target), file_(std::tmpfile()) {
    saved_ = dup(target_);
    dup2(fileno(file_), target_);
  }
  // The target is restored before the file is closed. If Text already did so, Restore does
  // nothing.
  ~FdCapture() {
    Restore();
    std::fclose(file_);
  }
  // Ends the capture: later output goes to the original target again and is not in the file.
  std::string Text() {
    Restore();
    return ReadAll(fileno(file_));
  }

 private:
  void Restore() {
    // -1 marks a finished restore, so a second call cannot close a descriptor number that may
    // since have been reused.
    if (saved_ < 0) return;
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }
  int target_;
  std::FILE* file_;
  int saved_;
};

// The logger writing into a temporary file, reset to its start-up state after.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    SetOutput(fileno(file_));
    // Forces the text form, so tests that want the terminal form or the automatic choice have to
    // set it themselves.
    SetFormat(Format::Text);
  }
  void TearDown() override {
    // The logger must leave the file before fclose below, or it would go on holding a closed
    // descriptor.
    SetOutput(STDERR_FILENO);
    SetFormat(Format::Auto);
    SetLevel(Level::Info);
    SetReportCaller(false);
    unsetenv("NO_COLOR");
    std::fclose(file_);
  }
  std::string Written() { return ReadAll(fileno(file_)); }

  std::FILE* file_ = nullptr;
};

// Matches either "Z" or a signed offset, so the tests do not depend on the machine's time zone.
constexpr char kTime[] =
    R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](Z|[+-][0-9][0-9]:[0-9][0-9]))";

// Returns the line number the logger should report. The Info call must stay directly below the
// __LINE__ line, and its default argument makes this function the recorded caller.
int LogFromHelper(std::string_view message) {
  const int line = __LINE__ + 1;
  Info(message);
  return line;
}

TEST(ParseLevelTest, AcceptsNamesInAnyCase) {
  const std::pair<const char*, Level> cases[] = {
      {"panic", Level::Panic},  {"FATAL", Level::Fatal},     {"Error", Level::Error},
      {"warn", Level::Warning}, {"WARNING", Level::Warning}, {"info", Level::Info},
      {"DEBUG", Level::Debug},  {"Debug", Level::Debug},     {"trace", Level::Trace},
  };
  for (const auto& [text, level] : cases) {
    const LevelParse parsed = ParseLevel(text);
    EXPECT_TRUE(parsed.ok) << text;
    EXPECT_EQ(parsed.level, level) << text;
  }
  // The short form parses to Warning but is written back as the full name.
  EXPECT_EQ(LevelName(ParseLevel("warn").level), "warning");
}

TEST(ParseLevelTest, RejectionNamesTheTextInQuotes) {
  EXPECT_EQ(ParseLevel("verbose").error, "not a valid log level: \"verbose\"");
  EXPECT_EQ(ParseLevel("").error, "not a valid log level: \"\"");
  // Surrounding space is not trimmed, so this is a rejection.
  EXPECT_FALSE(ParseLevel(" info").ok);
}

TEST(QuoteTest, BareOnlyWhenEverythingIsSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"done", "done"},
      {"a-b.c/d@e^f_g+h9", "a-b.c/d@e^f_g+h9"},
      {"two words", "\"two words\""},
      {"a:1", "\"a:1\""},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"line\nbreak\ttab\rcr", R"("line\nbreak\ttab\rcr")"},
      {std::string("bell\x07nul\0del\x7f", 13), R"("bell\x07nul\x00del\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"c1\xc2\x85 ls\xe2\x80\xa8", R"("c1\u0085 ls\u2028")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteIfNeeded(in), want) << in;
  EXPECT_EQ(platform::Quote("done"), "\"done\"");
}

TEST(BytesTest, DecimalValuesInBrackets) {
  EXPECT_EQ(Bytes(""), "[]");
  // 0xff must give 255; read as a signed char it would give -1.
  EXPECT_EQ(Bytes("{\"\xff"), "[123 34 255]");
}

TEST(ShortFunctionNameTest, KeepsOnlyTheFunctionsOwnName) {
  // The spellings cover return types, template arguments, lambdas, constructors and operators.
  // "operator()" holds parentheses of its own, so cutting at the first "(" would not do, and in
  // the last row the parameter list itself contains parentheses.
  const std::pair<const char*, const char*> cases[] = {
      {"cmd::rest::R<std::__cxx11::basic_string<char> > cmd::rest::New(bool, std::vector<int>)",
       "New"},
      {"cmd::rest::New(bool, std::vector<int>)::<lambda(int)>", "New"},
      {"void cmd::rest::C::m() const", "m"},
      {"static int cmd::rest::C::s()", "s"},
      {"cmd::rest::C::C()", "C"},
      {"bool cmd::rest::C::operator<(const cmd::rest::C&) const", "operator<"},
      {"void cmd::rest::C::operator()()", "operator()"},
      {"void cmd::rest::tf(T) [with T = int]", "tf"},
      {"void {anonymous}::anon()", "anon"},
      {"int main()", "main"},
      {"const char* f(int (*)(int))", "f"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ShortFunctionName(in), want) << in;
}

// In POSIX TZ strings a positive offset lies west of Greenwich, so "IST-05:30" gives +05:30 and
// "ABC+03" gives -03:00. The input 86400 is exactly one day after the epoch.
TEST(Rfc3339Test, ZuluOrSignedOffset) {
  const char* saved = std::getenv("TZ");
  // Copied to a string because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved_tz = saved ? saved : "";
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "1970-01-02T00:00:00Z"},
      {"IST-05:30", "1970-01-02T05:30:00+05:30"},
      {"ABC+03", "1970-01-01T21:00:00-03:00"},
  };
  for (const auto& [tz, want] : cases) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the changed variable before the conversion.
    tzset();
    EXPECT_EQ(Rfc3339(86400), want) << tz;
  }
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(LoggerTest, TextLineWithCaller) {
  SetReportCaller(true);
  const int line = LogFromHelper("token file path: /tmp/x\nnext");
  // The four backslashes shrink to two in the pattern and match one in the output: the newline
  // must appear as a backslash and an n.
  EXPECT_THAT(Written(), MatchesRegex(std::string("time=\"") + kTime +
                                      "\" level=info msg=\"token file path: /tmp/x\\\\nnext\" "
                                      "func=LogFromHelper file=\"log_test.cpp:" +
                                      std::to_string(line) + "\"\n"));
}

TEST_F(LoggerTest, TextLineOmitsEmptyMessageAndCallerWhenOff) {
  Info("done");
  // An empty message leaves out the whole msg field, but the line is still written.
  Warning("");
  EXPECT_THAT(Written(), MatchesRegex(std::string("time=\"") + kTime + "\" level=info msg=done\n" +
                                      "time=\"" + kTime + "\" level=warning\n"));
}

// The default level Info blocks Debug and Trace, Debug still blocks Trace, and Fatal blocks even
// Error.
TEST_F(LoggerTest, LevelFiltersBySeverity) {
  Debug("hidden");
  Trace("hidden");
  Error("shown-error");
  SetLevel(Level::Debug);
  Debug("shown-debug");
  Trace("hidden");
  SetLevel(Level::Fatal);
  Error("hidden");
  const std::string out = Written();
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
  EXPECT_NE(out.find("level=error msg=shown-error"), std::string::npos) << out;
  EXPECT_NE(out.find("level=debug msg=shown-debug"), std::string::npos) << out;
  EXPECT_FALSE(Enabled(Level::Error));
}

TEST_F(LoggerTest, TerminalLinePadsAndColours) {
  SetFormat(Format::Terminal);
  SetReportCaller(true);
  const int line = LogFromHelper("ready\n");
  // The trailing newline of "ready\n" is dropped before padding: 44 - 5 = 39 spaces, followed by
  // the fixed space and line break.
  const std::string tail = "\\]log_test\\.cpp:" + std::to_string(line) + " LogFromHelper ready" +
                           std::string(39, ' ') + " \n";
  EXPECT_THAT(Written(), MatchesRegex("\x1b\\[36mINFO\x1b\\[0m\\[" + std::string(kTime) + tail));
}

TEST_F(LoggerTest, TerminalLineWithoutColourUnderNoColor) {
  SetFormat(Format::Terminal);
  setenv("NO_COLOR", "1", 1);
  Warning("caf\xc3\xa9");
  // Four code points in five bytes leave 44 - 4 = 40 spaces; counting bytes would give 39.
  EXPECT_THAT(Written(), MatchesRegex("WARN\\[" + std::string(kTime) + "\\] caf\xc3\xa9" +
                                      std::string(40, ' ') + " \n"));
}

// A temporary file is not a terminal, so the automatic choice must fall on the text form.
TEST_F(LoggerTest, AutoFormatPicksTextForAFile) {
  SetFormat(Format::Auto);
  Info("x");
  EXPECT_THAT(Written(), MatchesRegex("time=.* level=info msg=x\n"));
}

TEST_F(LoggerTest, WriteFailureIsReportedOnStandardError) {
  // A descriptor opened for reading only makes the logger's write fail, which leads to the report
  // on standard error.
  const int read_only = open("/dev/null", O_RDONLY);
  ASSERT_GE(read_only, 0);
  SetOutput(read_only);
  FdCapture err(STDERR_FILENO);
  Info("lost");
  EXPECT_THAT(err.Text(), MatchesRegex("Failed to write to log, .+\n"));
  // The logger is pointed away before its descriptor is closed.
  SetOutput(STDERR_FILENO);
  close(read_only);
}

// The first message has no line break and gains one, the second keeps its own; matching the whole
// output shows that no second break is added.
TEST(PlainTest, DateTimePrefixAndOneLineBreak) {
  FdCapture err(STDERR_FILENO);
  Plain("Home dir: /home/u");
  Plain("key: [a] -> [b]\n");
  EXPECT_THAT(
      err.Text(),
      MatchesRegex(
          R"([0-9]{4}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] Home dir: /home/u)"
          "\n"
          R"([0-9]{4}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] key: \[a\] -> \[b\])"
          "\n"));
}

}  // namespace
}  // namespace platform::log
