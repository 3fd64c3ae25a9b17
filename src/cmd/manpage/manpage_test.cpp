#include "cmd/manpage/manpage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cmd/config/setting_table.h"
#include "cmd/root.h"

namespace cmd::manpage {
namespace {

using ::testing::HasSubstr;

TEST(RoffVerbatimTest, EscapesWhatRoffWouldReadAsMarkup) {
  const struct {
    std::string text;
    std::string roff;
  } cases[] = {
      {"plain words", "plain words\n"},
      {"  -c, --config string", "  \\-c, \\-\\-config string\n"},
      {".hidden\n'quoted'", "\\&.hidden\n\\&\\(aqquoted\\(aq\n"},
      {"a\\nb", "a\\enb\n"},
      {"`x` ~/y ^z", "\\(gax\\(ga \\(ti/y \\(haz\n"},
      {"\tdeployed", "        deployed\n"},
      {"ab\tc\n\td", "ab      c\n        d\n"},
      {"two\n\nparagraphs\n", "two\n\nparagraphs\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffVerbatim(c.text), c.roff) << c.text;
}

// The page names every key of the configuration, its override and every
// VEDOREZ_ variable that the program reads.
TEST(ManPageTest, NamesEverySettingOfTheTable) {
  rest::Run run;
  auto root = NewRootCommand(run);
  const std::string page = ManPage(*root, "1.2.3", "2024-05-06");
  for (const config::SettingSpec& setting : config::kSettingTable) {
    EXPECT_THAT(page, HasSubstr(std::string(setting.key)));
    EXPECT_THAT(page, HasSubstr(config::OverrideVariable(setting.key)));
  }
  for (std::string_view variable : config::kVariables) {
    EXPECT_THAT(page, HasSubstr(".B " + std::string(variable) + "\n"));
  }
}

// `command` run by the shell with `input` on its standard input; its output,
// or "" (and a test failure) when it fails.
std::string Filter(const std::string& command, const std::string& input) {
  char name[] = "/tmp/manpage_test.XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << input;
  const std::string line = command + " < " + name;
  FILE* pipe = ::popen(line.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t got; pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  std::remove(name);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return out;
}

// Lines without their leading and trailing blanks and tabs (the page keeps
// the columns, man indents them), blank lines dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) continue;
    lines.push_back(line.substr(begin, line.find_last_not_of(" \t") - begin + 1));
  }
  return lines;
}

bool ContainsRun(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
  if (run.empty() || run.size() > lines.size()) return run.empty();
  for (size_t i = 0; i + run.size() <= lines.size(); ++i) {
    if (std::equal(run.begin(), run.end(), lines.begin() + static_cast<long>(i))) return true;
  }
  return false;
}

std::string HelpOf(const platform::cli::Args& path) {
  rest::Run run;
  auto root = NewRootCommand(run);
  platform::cli::Args args = path;
  args.push_back("--help");
  std::ostringstream out, err;
  EXPECT_TRUE(platform::cli::Execute(*root, args, out, err).ok());
  return out.str();
}

// The page as man shows it holds, line for line, what --help prints for every
// listed command, and nothing of the hidden one; groff finds nothing to warn
// about.
TEST(ManPageTest, RendersTheHelpOfEveryCommandAsThePrograms) {
  if (std::system("command -v man >/dev/null && command -v groff >/dev/null") != 0) {
    GTEST_SKIP() << "man and groff are needed to render the page";
  }
  rest::Run run;
  auto root = NewRootCommand(run);
  const std::string page = ManPage(*root, "1.2.3", "2024-05-06");
  EXPECT_THAT(page, HasSubstr(".TH VEDOREZ 1 \"2024\\-05\\-06\" \"vedorez 1.2.3\""));
  EXPECT_EQ(page.find("completion"), std::string::npos);

  EXPECT_EQ(Filter("groff -man -ww -z 2>&1", page), "");
  const std::vector<std::string> shown = Lines(
      Filter("LC_ALL=C.UTF-8 MANWIDTH=200 man --no-hyphenation --no-justification -l -", page));

  const std::vector<platform::cli::Args> paths = {
      {},
      {"auth"},
      {"auth", "init"},
      {"flow"},
      {"flow", "status"},
      {"flow", "wait"},
      {"help"},
      {"project"},
      {"project", "import-template"},
      {"project", "upload"},
      {"version"},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(::testing::PrintToString(path));
    const std::string help = HelpOf(path);
    EXPECT_TRUE(ContainsRun(shown, Lines(help))) << help;
  }

  // The closing sections in the order of man-pages(7), the examples shown as
  // typed.
  size_t last = 0;
  for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    const auto at = std::find(shown.begin(), shown.end(), section);
    ASSERT_NE(at, shown.end()) << section;
    EXPECT_GT(static_cast<size_t>(at - shown.begin()), last) << section;
    last = static_cast<size_t>(at - shown.begin());
  }
  // A short tag and its text share a line.
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& line) {
    return line.starts_with("130 ") &&
           line.ends_with(
               " flow start --wait and flow wait: the wait was interrupted (SIGINT); the "
               "flows keep running.");
  }));
  EXPECT_TRUE(ContainsRun(shown, {"$ vedorez auth init", "$ vedorez auth status"}));
  EXPECT_TRUE(
      ContainsRun(shown, {"export VEDOREZ_CONFIG=ci/vedorez-prod.yml", "vedorez auth init",
                          "vedorez flow start -p sales --wait --timeout 45m nightly weekly"}));
  EXPECT_TRUE(ContainsRun(shown, {"VEDOREZ_CONFIG"}));
}

}  // namespace
}  // namespace cmd::manpage
