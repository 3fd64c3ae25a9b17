/*
 * Checks the exact output of printTasks in its three forms, and tsvField on its own. The print
 * helper writes to a string stream that is marked as a terminal or not, so no real terminal is
 * needed. Expected times come from formatTime, which keeps the tests independent of the machine's
 * zone.
 */
#include "cmd/flow/task_list.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/names.h"

namespace cmd::flow {
namespace {

// The second job holds a tab and angle brackets, which the output forms escape differently: JSON
// rewrites both, the other two only the tab.
const std::vector<Task> kTasks = {
    {"1", "nimb.n.run-1.1", "SUCCEEDED", 1600000000123, "extract.sh --since yesterday"},
    {"2", "nimb.n.run-1.2", "Failed", 1600000060000, "report\t<csv>"},
};

std::string print(const std::vector<Task>& tasks, bool json, bool terminal) {
  std::ostringstream out;
  platform::MarkTerminal(out, terminal);
  printTasks(out, "run-1", tasks, json);
  return out.str();
}

TEST(PrintTasks, PipedALinePerTaskTabSeparated) {
  const std::string first = formatTime(1600000000);
  const std::string second = formatTime(1600000060);
  EXPECT_EQ(print(kTasks, false, false),
            "nimb.n.run-1.1\tSUCCEEDED\t" + first + "\textract.sh --since yesterday\n" +
                "nimb.n.run-1.2\tFailed\t" + second + "\treport\\t<csv>\n");
  EXPECT_EQ(print({}, false, false), "");
}

TEST(PrintTasks, OnATerminalATableWithEscapedTexts) {
  std::vector<Task> tasks = kTasks;
  tasks[0].TaskId = "t\x1b";
  const std::string first = formatTime(1600000000);
  // The time column is 20 characters wide with Z and 25 with an offset, so the 10-character
  // heading needs 10 or 15 more spaces.
  const std::string pad(first.size() - std::string("START TIME").size(), ' ');
  EXPECT_EQ(print(tasks, false, true),
            "TASK ID         STATUS     START TIME" + pad + "  JOB\n" +
                "t\\x1b           SUCCEEDED  " + first + "  extract.sh --since yesterday\n" +
                "nimb.n.run-1.2  Failed     " + formatTime(1600000060) + "  report\\t<csv>\n");
  EXPECT_EQ(print({}, false, true), "no tasks\n");
}

TEST(PrintTasks, JsonRecordsCarryTheRunID) {
  // Marked as a terminal as well, to show that the JSON flag takes precedence over the table.
  EXPECT_EQ(print({kTasks[1]}, true, true),
            R"([{"runId":"run-1","taskId":"nimb.n.run-1.2","status":"Failed","startTime":")" +
                formatTime(1600000060) + R"(","jobExpression":"report\t\u003ccsv\u003e"}])");
  EXPECT_EQ(print({}, true, false), "null");
}

TEST(TsvField, EscapesWhatWouldSplitALineOrReadTwoWays) {
  EXPECT_EQ(tsvField("a\tb\nc\rd\\e \"f\""), "a\\tb\\nc\\rd\\\\e \"f\"");
}

}  // namespace
}  // namespace cmd::flow
