/*
 * Pins down how task JSON is decoded, how a task list condenses into a run status or a wait's
 * progress, and how times are printed. Most tests walk a table of cases and attach the case to any
 * failure message. The time tests depend on the process-wide TZ variable, so they set it through
 * ZoneGuard, which puts the former value back when it leaves scope.
 */
#include "cmd/flow/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>

namespace cmd::flow {
namespace {

using ::testing::HasSubstr;

// Sets the process's local zone for one test and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library reread TZ; changing the variable alone need not affect later local time
    // conversions.
    tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty optional when TZ was not set at all. That differs from TZ set to an empty string, so the
  // destructor unsets the variable in the one case and restores it in the other.
  std::optional<std::string> saved_;
};

TEST(DecodeTasks, ReadsEveryFieldAndMatchesKeysRegardlessOfCase) {
  auto tasks = decodeTasks(R"([
    {"id":"1","taskId":"t1","status":"RUNNING","startTime":1600000000123,"jobExpression":"j",
     "extra":{"ignored":[1,2]}},
    {"ID":"2","TASKID":"t2","Status":"FAILED","STARTTIME":-1500,"JobExpression":"k"},
    {"status":null,"startTime":null},
    {},
    null
  ])");
  // An ASSERT, so that the test stops here with the message instead of reading a list that was not
  // decoded.
  ASSERT_TRUE(tasks.ok()) << tasks.error().message();
  ASSERT_EQ(tasks->size(), 5u);
  const Task& a = (*tasks)[0];
  EXPECT_EQ(a.Id, "1");
  EXPECT_EQ(a.TaskId, "t1");
  EXPECT_EQ(a.Status, "RUNNING");
  EXPECT_EQ(a.StartTime, 1600000000123);
  EXPECT_EQ(a.JobExpression, "j");
  const Task& b = (*tasks)[1];
  EXPECT_EQ(b.Id, "2");
  EXPECT_EQ(b.TaskId, "t2");
  EXPECT_EQ(b.Status, "FAILED");
  EXPECT_EQ(b.StartTime, -1500);
  EXPECT_EQ(b.JobExpression, "k");
  // Null members, an empty object and a null element each still yield a task with default fields.
  // None is dropped, which is why the list above has five entries.
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ((*tasks)[i].Status, "");
    EXPECT_EQ((*tasks)[i].StartTime, 0);
  }
}

TEST(DecodeTasks, KeysNamingTheSameFieldAreReadInOrder) {
  // The first object shows that an exactly matching key does not outrank a later one in another
  // case; the second repeats the same spelling.
  auto tasks = decodeTasks(R"([{"status":"FAILED","STATUS":"x"},{"Status":"a","Status":"b"}])");
  ASSERT_TRUE(tasks.ok()) << tasks.error().message();
  // Both keys name the field: the one read last wins.
  EXPECT_EQ((*tasks)[0].Status, "x");
  EXPECT_EQ((*tasks)[1].Status, "b");
}

TEST(DecodeTasks, NullOrEmptyArrayIsNoTasks) {
  for (const char* body : {"null", "[]", " [ ] \n"}) {
    auto tasks = decodeTasks(body);
    ASSERT_TRUE(tasks.ok()) << body;
    EXPECT_TRUE(tasks->empty()) << body;
  }
}

TEST(DecodeTasks, RejectsWrongTypesAndText) {
  struct Case {
    const char* body;
    const char* error;  // a part of the message
  };
  // A startTime must be written as a plain integer: 1e3 is refused although its value is whole,
  // and 9223372036854775808 is one more than an int64_t holds. Field errors name the field in its
  // usual spelling, even when the key was "STATUS".
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"[{\"status\":\"RUNNING\"}", "unexpected end of JSON input"},
      {"{}", "cannot unmarshal object into a list of tasks"},
      {"\"tasks\"", "cannot unmarshal string into a list of tasks"},
      {"[1]", "cannot unmarshal number into a task"},
      {"[[]]", "cannot unmarshal array into a task"},
      {R"([{"status":1}])", "cannot unmarshal number into task field \"status\" of type string"},
      {R"([{"STATUS":true}])", "cannot unmarshal bool into task field \"status\" of type string"},
      {R"([{"id":{}}])", "cannot unmarshal object into task field \"id\" of type string"},
      {R"([{"startTime":"5"}])", "cannot unmarshal string into task field \"startTime\""},
      {R"([{"startTime":1.5}])", "cannot unmarshal number 1.5 into task field \"startTime\""},
      {R"([{"startTime":1e3}])", "into task field \"startTime\""},
      {R"([{"startTime":9223372036854775808}])", "into task field \"startTime\""},
      {"<html>", "parse error"},
  };
  for (const Case& c : cases) {
    auto tasks = decodeTasks(c.body);
    ASSERT_FALSE(tasks.ok()) << c.body;
    EXPECT_THAT(tasks.error().message(), HasSubstr(c.error)) << c.body;
  }
  // The other side of the overflow case above: the largest int64_t is still accepted and arrives
  // without rounding, as it would not if it passed through a double.
  auto largest = decodeTasks(R"([{"startTime":9223372036854775807}])");
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ((*largest)[0].StartTime, 9223372036854775807);
}

TEST(Condense, FirstTaskCountingAsFailedOrRunningDecidesAndTheFirstTaskGivesTheStart) {
  auto task = [](const char* status, int64_t start) {
    Task t;
    t.Status = status;
    t.StartTime = start;
    return t;
  };
  struct Case {
    const char* name;
    std::vector<Task> tasks;
    const char* status;
    int64_t start;
  };
  // The status and the start come from separate rules. In "decided later" the second task makes
  // the run FAILED while the first gives 3000 / 1000 = 3. In "neither" the start is 5, from the
  // first task's 5999, not from the earlier start of the second. Below zero the division also
  // truncates: -999 gives 0, not -1.
  const Case cases[] = {
      {"no tasks", {}, "SUCCEEDED", 0},
      {"only running", {task("RUNNING", 1600000000123)}, "RUNNING", 1600000000},
      {"failed then running", {task("FAILED", 7000), task("RUNNING", 9000)}, "FAILED", 7},
      {"running then failed", {task("RUNNING", 7000), task("FAILED", 9000)}, "RUNNING", 7},
      {"neither", {task("FINISHED", 5999), task("succeeded", 1)}, "SUCCEEDED", 5},
      {"killed is no success", {task("FINISHED", 1000), task("KILLED", 0)}, "FAILED", 1},
      {"lost", {task("LOST", 1000), task("RUNNING", 0)}, "FAILED", 1},
      {"any case", {task("failed", 1000), task("Running", 0)}, "FAILED", 1},
      {"error, dropped, gone",
       {task("Error", 0), task("dropped", 0), task("GONE", 0)},
       "FAILED",
       0},
      {"staging runs", {task("STAGING", 2000), task("FAILED", 0)}, "RUNNING", 2},
      {"empty runs", {task("FINISHED", 2000), task("", 0), task("KILLED", 0)}, "RUNNING", 2},
      {"unknown runs", {task("waiting", 2000)}, "RUNNING", 2},
      {"decided later", {task("FINISHED", 3000), task("FAILED", 8000)}, "FAILED", 3},
      {"negative start", {task("FINISHED", -1500)}, "SUCCEEDED", -1},
      {"just below zero", {task("FINISHED", -999)}, "SUCCEEDED", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunState state = condense(c.tasks);
    EXPECT_EQ(state.status, c.status);
    EXPECT_EQ(state.start_seconds, c.start);
  }
}

// What a wait goes by: every task's own state, in any letter case.
TEST(JudgeRun, EndsWhenEveryTaskHasEndedAndSucceedsOnlyWhenAllFinished) {
  // Each task starts at 4500 ms, so a run with tasks must report 4 seconds, the fraction cut off.
  auto tasks = [](std::vector<const char*> statuses) {
    std::vector<Task> out;
    for (const char* status : statuses) {
      Task t;
      t.Status = status;
      t.StartTime = 4500;
      out.push_back(t);
    }
    return out;
  };
  struct Case {
    std::vector<const char*> statuses;
    bool ended;
    bool succeeded;
    const char* state;
  };
  // An ended run takes the state of its first unsuccessful task, so SUCCEEDED, killed, FAILED
  // gives KILLED. A run still going prefers RUNNING even after an earlier staging task, and
  // KILLING is not an end state. The last case carries an escape sequence, which must not reach
  // the state text.
  const Case cases[] = {
      {{}, false, false, "PENDING"},
      {{"SUCCEEDED", "FINISHED"}, true, true, "SUCCEEDED"},
      {{"finished", "Succeeded"}, true, true, "SUCCEEDED"},
      {{"KILLED", "KILLED"}, true, false, "KILLED"},
      {{"SUCCEEDED", "killed", "FAILED"}, true, false, "KILLED"},
      {{"lost"}, true, false, "LOST"},
      {{"Error", "dropped", "gone"}, true, false, "ERROR"},
      {{"FAILED", "RUNNING"}, false, false, "RUNNING"},
      {{"SUCCEEDED", "staging", "RUNNING"}, false, false, "RUNNING"},
      {{"SUCCEEDED", "staging", "starting"}, false, false, "STAGING"},
      {{"KILLING"}, false, false, "KILLING"},
      {{"FINISHED", ""}, false, false, "PENDING"},
      {{"WAITING\x1b[2J"}, false, false, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    const RunProgress progress = judgeRun(tasks(c.statuses));
    EXPECT_EQ(progress.ended, c.ended);
    EXPECT_EQ(progress.succeeded, c.succeeded);
    EXPECT_EQ(progress.state, c.state);
    EXPECT_EQ(progress.start_seconds, c.statuses.empty() ? 0 : 4);
  }
}

TEST(FormatTime, LocalZoneInRfc3339) {
  struct Case {
    const char* zone;
    int64_t seconds;
    const char* text;
  };
  // POSIX TZ strings, which spell out their rules and count the offset west of UTC as positive:
  // XYZ7 prints as -07:00 and IST-5:30 as +05:30. The CET string changes on the last Sundays of
  // March and October, so the September instant gets +02:00 and the January one +01:00.
  const Case cases[] = {
      {"UTC0", 1600000000, "2020-09-13T12:26:40Z"},
      {"UTC0", 0, "1970-01-01T00:00:00Z"},
      {"UTC0", -1, "1969-12-31T23:59:59Z"},
      {"UTC0", 951782400, "2000-02-29T00:00:00Z"},
      {"XYZ7", 1600000000, "2020-09-13T05:26:40-07:00"},
      {"XYZ7", 0, "1969-12-31T17:00:00-07:00"},
      {"XYZ7", -1, "1969-12-31T16:59:59-07:00"},
      {"IST-5:30", 0, "1970-01-01T05:30:00+05:30"},
      // Daylight saving time: the offset of the instant, not of today.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1600000000, "2020-09-13T14:26:40+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1610000000, "2021-01-07T07:13:20+01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
    // Lives for one pass of the loop, so each case starts from the original zone.
    ZoneGuard zone(c.zone);
    EXPECT_EQ(formatTime(c.seconds), c.text);
  }
}

TEST(FormatTime, ExtremeStartTimesDoNotFail) {
  ZoneGuard zone("UTC0");
  // The first second of year 1 and the last of year 9999. One second later the year takes five
  // digits, beyond the four of RFC 3339, and is still printed.
  EXPECT_EQ(formatTime(-62135596800), "0001-01-01T00:00:00Z");
  EXPECT_EQ(formatTime(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(formatTime(253402300800), "10000-01-01T00:00:00Z");
  // The largest start time in milliseconds, in seconds.
  EXPECT_FALSE(formatTime(INT64_MAX / 1000).empty());
  // These limits lie roughly 292 million years from 1970, so the test asks only for some text, not
  // for a particular date.
  EXPECT_FALSE(formatTime(INT64_MIN / 1000).empty());
}

}  // namespace
}  // namespace cmd::flow
