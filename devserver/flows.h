// Flow definitions and their runs.
//
// A flow is defined by a regular file directly inside the directory ".flow" of
// a project; the file's name is the flow's name (names beginning with "." are
// not flows). Its definition name is "<user>/<project>/.flow/<flow>" and its
// identifier the first 32 hex digits of that name's SHA-1.
//
// A definition file is read line by line (YAML-like; anything else is ignored):
//   job: <expression>     one Mesos task per such line, in order (a leading
//                         "- " is allowed); without any, one task whose
//                         expression is the flow's name
//   fail: true            the run ends FAILED (its last task), not SUCCEEDED
//   fail_task: <job>      that task ends FAILED: the number of its job line
//                         (from 1) or its expression; naming no job, nothing
//
// A run's tasks are RUNNING for the server's run time from the start, then
// SUCCEEDED (or, with "fail" or "fail_task", the chosen one FAILED); a stop
// while they run makes them all KILLED. The status is worked out from the clock when
// asked, so it survives a restart.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/outcome.h"
#include "devserver/store.h"

namespace devserver {

struct FlowDef {
  std::string project;
  std::string name;
  std::string path;  // "<user>/<project>/.flow/<name>"
  std::string file;  // on disk
};

struct FlowSpec {
  std::vector<std::string> jobs;
  size_t fail_task = 0;  // the task that fails, from 1; 0: none
};

// The first 32 hex digits of the SHA-1 of a definition name.
std::string FlowId(std::string_view definition_name);
// Reads a definition file's text; `flow` names the single task of a file
// without job lines.
FlowSpec ParseFlow(std::string_view text, const std::string& flow);

// Safe for concurrent calls: a start or stop reads and rewrites a flow's run
// under the lock; the rest only read files that are replaced whole.
class Flows {
 public:
  Flows(Store& store, int64_t run_seconds) : store_(store), run_ms_(run_seconds * 1000) {}

  // Every definition of the user, by project and then name in byte order.
  std::vector<FlowDef> Definitions(const std::string& user) const;

  // Starts a run of the flow and answers its run ID; while the latest run is
  // still running, nothing happens and its ID is answered. 404 for an unknown
  // flow.
  Outcome<std::string> Start(const std::string& user, const std::string& flow_id, int64_t now_ms);
  // Kills the latest run's tasks when it is running; nothing otherwise.
  Outcome<Done> Stop(const std::string& user, const std::string& flow_id, int64_t now_ms);
  // The ID of the flow's latest run; 404 when it has none.
  Outcome<std::string> Latest(const std::string& user, const std::string& flow_id) const;
  // The run's tasks as a JSON array, as they stand at `now_ms`.
  Outcome<std::string> TasksJson(const std::string& user, const std::string& run_id,
                                 int64_t now_ms) const;

 private:
  Store& store_;
  int64_t run_ms_;
  std::mutex mu_;  // held by Start and Stop
};

}  // namespace devserver
