// The tasks of a flow run, and how they condense into the run's status and
// start time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace cmd::flow {

struct Task {
  std::string Id;
  std::string TaskId;
  std::string Status;
  int64_t StartTime = 0;  // milliseconds since the epoch
  std::string JobExpression;
};

// Decodes a JSON array of task objects (null gives no tasks). Keys match
// exactly, or else regardless of ASCII case; unknown members are ignored,
// null members leave their field empty. Fails on any other JSON type, on a
// "startTime" that is not a 64-bit integer, and on text that is not JSON.
platform::Result<std::vector<Task>> decodeTasks(std::string_view body);

// The record with its field names, for traces:
// flow.Task{Id:"1", TaskId:"t", Status:"RUNNING", StartTime:5, JobExpression:""}
std::string describeTask(const Task& task);

// What a run's tasks say about it.
struct RunState {
  std::string status;         // "SUCCEEDED", "FAILED" or "RUNNING"
  int64_t start_seconds = 0;  // the first task's start, truncated toward zero
};

// Each task counts by its own state, in any letter case: an end state other
// than FINISHED or SUCCEEDED (FAILED, KILLED, LOST, ...) as FAILED, a state
// that has not ended (RUNNING, STAGING, empty, unknown) as RUNNING. The first
// task that counts as either decides; otherwise (no tasks included) the run
// SUCCEEDED. The start time is the first task's, 0 without tasks. Writes the
// debug traces "task: " and "startTime: ".
RunState condense(const std::vector<Task>& tasks);

// How a run stands, judged from every task's own state (what a wait goes by).
// A task has ended in FINISHED, SUCCEEDED, FAILED, KILLED, LOST, ERROR,
// DROPPED or GONE, in any letter case; any other state is still going.
struct RunProgress {
  bool ended = false;      // there are tasks, and every one is in an end state
  bool succeeded = false;  // ended, and every task FINISHED or SUCCEEDED
  // Upper case. Ended: SUCCEEDED, or else the state of the first task that did
  // not succeed (KILLED, FAILED, ...). Going: RUNNING when a task runs, else
  // the first unended task's state (STAGING, ...); PENDING without tasks or
  // for an empty state, UNKNOWN for a state that is not a plain word.
  std::string state;
  int64_t start_seconds = 0;  // the first task's start, truncated toward zero
};
RunProgress judgeRun(const std::vector<Task>& tasks);

// Whether a task's state is a success: FINISHED or SUCCEEDED, in any letter
// case.
bool taskSucceeded(std::string_view status);

// Seconds since the epoch in the local zone, RFC 3339 without fraction:
// 2020-09-13T05:26:40-07:00, or ...Z when the local offset is zero.
std::string formatTime(int64_t seconds);

}  // namespace cmd::flow
