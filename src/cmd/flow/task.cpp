/*
 * Decodes task lists from JSON, judges from them how a run stands, and formats start times in the
 * local zone. decodeTasks fails on the first bad element rather than returning part of a list. Two
 * judgements then read the tasks differently: judgeRun looks at all of them before deciding, while
 * condense stops at the first that has not succeeded. Both compare states regardless of case and
 * take the start from the first task, cut from milliseconds to seconds, the unit formatTime takes.
 */
#include "cmd/flow/task.h"

#include <time.h>

#include <array>
#include <optional>
#include <string>

#include "cmd/flow/decode.h"
#include "platform/base/ascii.h"
#include "platform/base/quote.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

enum class Field { Id, TaskId, Status, StartTime, JobExpression, None };

// These spellings also appear in type errors: a key "TASKID" matches in the second pass of
// fieldOf, and the error then says "taskId". A new entry needs its own case in decodeTask.
constexpr std::array<std::pair<std::string_view, Field>, 5> kFields = {{
    {"id", Field::Id},
    {"taskId", Field::TaskId},
    {"status", Field::Status},
    {"startTime", Field::StartTime},
    {"jobExpression", Field::JobExpression},
}};

// The field a key names: an exact match first, else one regardless of case.
std::pair<std::string_view, Field> fieldOf(std::string_view key) {
  for (const auto& entry : kFields) {
    if (entry.first == key) return entry;
  }
  for (const auto& entry : kFields) {
    if (platform::ascii::EqualFold(entry.first, key)) return entry;
  }
  return {"", Field::None};
}

using platform::json::Value;

platform::Error typeError(const Value& value, std::string_view key, std::string_view want) {
  return platform::Error(std::string("cannot unmarshal ") + platform::json::TypeName(value.type()) +
                         " into task field \"" + std::string(key) + "\" of type " +
                         std::string(want));
}

platform::Result<Task> decodeTask(const Value& object) {
  Task task;
  for (const auto& [key, value] : object.Members()) {
    auto [name, field] = fieldOf(key);
    // Unknown keys are skipped whatever their value, and null leaves the field as it stands.
    if (field == Field::None || value.IsNull()) continue;
    if (field == Field::StartTime) {
      // A number that gives no int64 is shown in the error as sent; any other JSON type is only
      // named.
      if (std::optional<int64_t> start = value.Int64()) {
        task.StartTime = *start;
      } else if (value.IsNumber()) {
        return platform::Error("cannot unmarshal number " + value.Dump() +
                               " into task field \"startTime\" of type int64");
      } else {
        return typeError(value, name, "int64");
      }
      continue;
    }
    if (!value.IsString()) return typeError(value, name, "string");
    const std::string& text = value.Text();
    switch (field) {
      case Field::Id:
        task.Id = text;
        break;
      case Field::TaskId:
        task.TaskId = text;
        break;
      case Field::Status:
        task.Status = text;
        break;
      case Field::JobExpression:
        task.JobExpression = text;
        break;
      default:
        break;
    }
  }
  return task;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
struct Civil {
  int64_t year;
  int month;
  int day;
};

// Counts in years that begin in March, so that a leap day falls at the end of its year. Day 0
// becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that year, month
// index 10, which gives 1970-01-01.
Civil civilFromDays(int64_t days) {
  days += 719468;
  // Division truncates toward zero, so a negative count is moved down first to get the floor: -1
  // gives era -1 and leaves doe at 146096, never negative.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = int(doy - (153 * mp + 2) / 5 + 1);
  // Index 0 is March and 9 is December; 10 and 11 are January and February, which belong to the
  // next calendar year, hence the 1 added below.
  const int month = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string pad(int64_t value, size_t width) {
  // The sign goes before the padding, so -5 at width 4 is "-0005". Longer numbers are not cut.
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return (value < 0 ? "-" : "") + digits;
}

// The local zone's offset from UTC at `seconds`, in seconds. Instants the C
// library cannot place take the offset of the nearest one it can.
long localOffset(int64_t seconds) {
  constexpr int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  // Only the instant used to look up the offset is clamped; formatTime still prints the real one.
  if (seconds < kMin) seconds = kMin;
  if (seconds > kMax) seconds = kMax;
  time_t t = time_t(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

// A state that is not listed here counts as not ended, so judgeRun reports such a run as still
// going.
constexpr std::array<std::string_view, 8> kEndStates = {
    "FINISHED", "SUCCEEDED", "FAILED", "KILLED", "LOST", "ERROR", "DROPPED", "GONE"};

// A state as shown: upper case, when it is a plain word.
std::string shownState(std::string_view status) {
  if (status.empty()) return "PENDING";
  std::string shown;
  for (char c : status) {
    const bool word = platform::ascii::IsAlnum(c) || c == '_' || c == '-';
    // Checked before the character is added, so 32 characters pass and a 33rd gives UNKNOWN, as
    // does a space or a control character.
    if (!word || shown.size() == 32) return "UNKNOWN";
    shown += platform::ascii::ToUpper(c);
  }
  return shown;
}

bool isEndState(std::string_view status) {
  for (std::string_view end : kEndStates) {
    if (platform::ascii::EqualFold(status, end)) return true;
  }
  return false;
}

}  // namespace

// A run has ended only when all its tasks have. FAILED followed by RUNNING is therefore RUNNING
// and not ended, where condense would say FAILED.
RunProgress judgeRun(const std::vector<Task>& tasks) {
  RunProgress progress;
  if (tasks.empty()) {
    progress.state = "PENDING";
    return progress;
  }
  progress.start_seconds = tasks.front().StartTime / 1000;
  // The first task of each kind, pointing into `tasks`; null means there is none.
  const Task* unended = nullptr;
  const Task* unsucceeded = nullptr;
  bool running = false;
  for (const Task& task : tasks) {
    if (!isEndState(task.Status) && unended == nullptr) unended = &task;
    if (!taskSucceeded(task.Status) && unsucceeded == nullptr) unsucceeded = &task;
    running = running || platform::ascii::EqualFold(task.Status, "RUNNING");
  }
  if (unended != nullptr) {
    // A running task anywhere outranks the first unended one: an empty state followed by RUNNING
    // shows RUNNING, not PENDING.
    progress.state = running ? "RUNNING" : shownState(unended->Status);
    return progress;
  }
  progress.ended = true;
  progress.succeeded = unsucceeded == nullptr;
  // The first task without success names the end: SUCCEEDED, KILLED, FAILED gives KILLED.
  progress.state = progress.succeeded ? "SUCCEEDED" : shownState(unsucceeded->Status);
  return progress;
}

// Both words are in kEndStates too and must stay there, or judgeRun would take a successful task
// for an unended one.
bool taskSucceeded(std::string_view status) {
  return platform::ascii::EqualFold(status, "FINISHED") ||
         platform::ascii::EqualFold(status, "SUCCEEDED");
}

platform::Result<std::vector<Task>> decodeTasks(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed.ok()) return parsed.error();
  const Value json = parsed->Root();
  std::vector<Task> tasks;
  // A null body is an empty list, not an error.
  if (json.IsNull()) return tasks;
  if (!json.IsArray()) {
    return platform::Error(std::string("cannot unmarshal ") +
                           platform::json::TypeName(json.type()) + " into a list of tasks");
  }
  for (const Value& element : json.Elements()) {
    if (element.IsNull()) {
      // A null element still takes its place as a default task, so the others keep their
      // positions.
      tasks.emplace_back();
      continue;
    }
    if (!element.IsObject()) {
      return platform::Error(std::string("cannot unmarshal ") +
                             platform::json::TypeName(element.type()) + " into a task");
    }
    auto task = decodeTask(element);
    if (!task.ok()) return task.error();
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

std::string describeTask(const Task& task) {
  namespace log = platform::log;
  return "flow.Task{Id:" + platform::Quote(task.Id) + ", TaskId:" + platform::Quote(task.TaskId) +
         ", Status:" + platform::Quote(task.Status) +
         ", StartTime:" + std::to_string(task.StartTime) +
         ", JobExpression:" + platform::Quote(task.JobExpression) + "}";
}

RunState condense(const std::vector<Task>& tasks) {
  // Stands unless a task below changes it, so an empty list gives SUCCEEDED with start 0, where
  // judgeRun gives PENDING.
  RunState state{"SUCCEEDED", 0};
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Task& task = tasks[i];
    // Asked first so that the description is not built when it would not be logged.
    if (platform::log::Enabled(platform::log::Level::Debug)) {
      platform::log::Debug("task: " + describeTask(task));
    }
    if (i == 0) {
      platform::log::Debug("startTime: " + std::to_string(task.StartTime));
      state.start_seconds = task.StartTime / 1000;  // truncates toward zero
    }
    // Each task by its own state: an end other than success is FAILED, a
    // state that has not ended (an empty or unknown one too) is RUNNING.
    if (taskSucceeded(task.Status)) continue;
    state.status = isEndState(task.Status) ? "FAILED" : "RUNNING";
    // The first task without success decides; later ones are neither judged nor traced.
    break;
  }
  return state;
}

std::string formatTime(int64_t seconds) {
  const long offset = localOffset(seconds);
  // Floor division, so that instants before the epoch fall on the right day.
  const int64_t local = seconds + offset;
  int64_t days = local / 86400;
  int64_t rest = local % 86400;
  // One second before local midnight of 1970-01-01, local is -1: days 0 and rest -1 become days -1
  // and rest 86399, which is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const Civil date = civilFromDays(days);
  std::string text = pad(date.year, 4) + "-" + pad(date.month, 2) + "-" + pad(date.day, 2) + "T" +
                     pad(rest / 3600, 2) + ":" + pad(rest / 60 % 60, 2) + ":" + pad(rest % 60, 2);
  // Holds for any zone that is at zero offset at that instant, and when the offset could not be
  // found.
  if (offset == 0) return text + "Z";
  // The sign is written apart, so the divisions work on a positive number: -12600 gives "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  return text + (offset < 0 ? "-" : "+") + pad(magnitude / 3600, 2) + ":" +
         pad(magnitude / 60 % 60, 2);
}

}  // namespace cmd::flow
