#include "cmd/flow/latest.h"

#include <algorithm>
#include <functional>

#include "cmd/flow/helper.h"
#include "cmd/rest/fanout.h"
#include "cmd/rest/operations.h"
#include "cmd/rest/user.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

// How many queries are queued before the first request leaves: more than
// the most requests that go at once, so that none waits for its query.
constexpr size_t kQueuedAhead = 256;

// The run ID of a latest-run answer (already judged by rest::kLatestRun's
// rule: empty for no run), traced.
platform::Result<std::string> runIDOf(platform::Result<std::string> answer) {
  if (!answer.ok()) return answer.error();
  platform::log::Debug("flow run ID: " + platform::log::Bytes(*answer));
  return answer;
}

}  // namespace

std::vector<platform::Result<RunPoll>> pollEachRun(const rest::NimbSession& session,
                                                   const std::string& project,
                                                   const std::vector<RunQuery>& queries) {
  std::vector<RunPoll> polls(queries.size());
  std::string user;
  const bool lookups = std::any_of(queries.begin(), queries.end(),
                                   [](const RunQuery& q) { return q.run_id.empty(); });
  if (lookups) {
    auto id = rest::GetUserID(session);
    if (!id.ok()) return std::vector<platform::Result<RunPoll>>(queries.size(), id.error());
    user = std::move(*id);
  }

  std::vector<std::optional<platform::Error>> failures(queries.size());
  rest::Fanout fanout(session);
  // Queries are queued a window ahead of the answers, each answer queuing
  // the next, rather than all before the run: the first requests leave
  // without waiting for every flow's ID and request to be made (several
  // milliseconds for 2,000 flows), and few more requests wait than can soon
  // be sent.
  size_t queued = 0;
  std::function<void()> queueNext;
  auto fetchTasks = [&](size_t i) {
    fanout.Call(rest::kRunTasks, {.run = polls[i].run_id},
                [&polls, &failures, &queueNext, i](platform::Result<std::string> body) {
                  queueNext();
                  if (!body.ok()) {
                    failures[i] = body.error();
                    return;
                  }
                  auto tasks = decodeTasks(*body);
                  if (!tasks.ok()) {
                    failures[i] = tasks.error();
                    return;
                  }
                  polls[i].tasks = std::move(*tasks);
                });
  };
  auto queue = [&](size_t i) {
    const RunQuery& query = queries[i];
    if (!query.run_id.empty()) {
      polls[i].run_id = query.run_id;
      fetchTasks(i);
      return;
    }
    const std::string id = flowIDFor(user, project, query.flow);
    fanout.Call(rest::kLatestRun, {.flow = id}, [&, i](platform::Result<std::string> body) {
      queueNext();
      auto run_id = runIDOf(std::move(body));
      if (!run_id.ok()) {
        failures[i] = run_id.error();
        return;
      }
      polls[i].run_id = std::move(*run_id);
      if (!polls[i].run_id.empty() && polls[i].run_id != queries[i].unless_run &&
          !queries[i].run_only) {
        fetchTasks(i);
      }
    });
  };
  queueNext = [&] {
    if (queued < queries.size()) queue(queued++);
  };
  for (size_t i = 0; i < kQueuedAhead; ++i) queueNext();
  fanout.Run();
  std::vector<platform::Result<RunPoll>> results;
  for (size_t i = 0; i < queries.size(); ++i) {
    if (failures[i]) {
      results.emplace_back(std::move(*failures[i]));
    } else {
      results.emplace_back(std::move(polls[i]));
    }
  }
  return results;
}

platform::Result<std::vector<RunPoll>> pollRuns(const rest::NimbSession& session,
                                                const std::string& project,
                                                const std::vector<RunQuery>& queries) {
  std::vector<RunPoll> polls;
  for (auto& result : pollEachRun(session, project, queries)) {
    if (!result.ok()) return result.error();
    polls.push_back(std::move(*result));
  }
  return polls;
}

platform::Result<std::string> getFlowRunID(const rest::NimbSession& session,
                                           const std::string& project, const std::string& flow) {
  auto polls = pollRuns(session, project, {RunQuery{.flow = flow, .run_only = true}});
  if (!polls.ok()) return polls.error();
  return std::move(polls->front().run_id);
}

platform::Result<std::vector<FlowReport>> latestReports(const rest::NimbSession& session,
                                                        const std::string& project,
                                                        const std::vector<std::string>& flows) {
  std::vector<RunQuery> queries;
  for (const std::string& flow : flows) queries.push_back(RunQuery{flow, "", ""});
  auto polls = pollRuns(session, project, queries);
  if (!polls.ok()) return polls.error();
  std::vector<FlowReport> reports;
  for (size_t i = 0; i < flows.size(); ++i) {
    const RunPoll& poll = (*polls)[i];
    if (!poll.tasks) {
      reports.push_back(FlowReport{flows[i], "NONE", "NONE"});
      continue;
    }
    const RunState state = condense(*poll.tasks);
    reports.push_back(FlowReport{flows[i], state.status, formatTime(state.start_seconds)});
  }
  return reports;
}

}  // namespace cmd::flow
