// The latest runs of flows, one or many looked up at once: one user lookup,
// then every flow's latest-run call (rest::kLatestRun) and, as soon as its
// answer is in, the run's tasks call (rest::kRunTasks), queued on a fan-out
// (cmd/rest/fanout.h) with at most VEDOREZ_HTTP_PARALLEL requests in flight.
// The answers, and any failure, are those that the flows looked up one after
// another would have given. A poll (RunPoll) is what these requests found for
// one flow.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/flow/report.h"
#include "cmd/flow/task.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::flow {

// What to look up for one flow.
struct RunQuery {
  std::string flow;
  std::string run_id = {};      // a known run: only its tasks; "": the latest run's
  std::string unless_run = {};  // the latest run being this one: its tasks are not fetched
  bool run_only = false;        // only the latest run's ID, never its tasks
};

struct RunPoll {
  std::string run_id;                      // "" when the flow has no run
  std::optional<std::vector<Task>> tasks;  // when fetched
};

// One poll per query, in the queries' order, each with its own failure (the
// user lookup's failure is every query's). Queries that all name their run
// make no user lookup and need no project.
std::vector<platform::Result<RunPoll>> pollEachRun(const rest::NimbSession& session,
                                                   const std::string& project,
                                                   const std::vector<RunQuery>& queries);

// One poll per query, in the queries' order. Fails with the user lookup's
// error, or else with the first failure in query order (a latest-run or
// tasks request, or the tasks' decoding), even when later queries failed
// first.
platform::Result<std::vector<RunPoll>> pollRuns(const rest::NimbSession& session,
                                                const std::string& project,
                                                const std::vector<RunQuery>& queries);

// The body of the latest-run answer of one flow, verbatim; empty when the
// flow has no run (rest::kLatestRun's rule). Fails with the user lookup's
// error, a transport error or a 5xx status error. A poll of that one flow.
platform::Result<std::string> getFlowRunID(const rest::NimbSession& session,
                                           const std::string& project, const std::string& flow);

// The report of each flow's latest run, in the flows' order, as `flow
// status` prints it. Fails as pollRuns does.
platform::Result<std::vector<FlowReport>> latestReports(const rest::NimbSession& session,
                                                        const std::string& project,
                                                        const std::vector<std::string>& flows);

}  // namespace cmd::flow
