#include "cmd/rest/fanout.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <source_location>
#include <utility>

#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/keeper.h"
#include "cmd/rest/transport.h"
#include "cmd/rest/transport_internal.h"
#include "platform/http/client.h"
#include "platform/http/multi.h"
#include "platform/log/log.h"

namespace cmd::rest {

namespace http = platform::http;
namespace log = platform::log;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kMaxParallel = 64;

}  // namespace

Parallel Parallel::FromEnvironment() {
  Parallel parallel;
  if (auto value = envInt("VEDOREZ_HTTP_PARALLEL", 1, kMaxParallel)) {
    parallel.connections = parallel.in_flight = *value;
  }
  return parallel;
}

struct Fanout::Job {
  http::Request request;
  Done done;
  platform::Secret token;
  AttemptHistory history;
  SteadyClock::time_point ready_at;
  // Written when the request ends, so that no other request's lines come
  // between them.
  std::vector<std::pair<std::string, std::source_location>> traces;
};

struct Fanout::Queue {
  std::vector<std::unique_ptr<Job>> jobs;  // by tag; empty once ended
  std::deque<size_t> ready;                // to be sent, in order
  std::vector<size_t> backing_off;         // waiting for their ready_at
};

Fanout::Fanout(const NimbSession& session, Parallel parallel, RetrySettings settings,
               std::optional<http::SteadyTime> deadline)
    : session_(session),
      parallel_{std::max(parallel.connections, 1), std::max(parallel.in_flight, 1)},
      settings_(settings),
      deadline_(deadline),
      queue_(std::make_unique<Queue>()) {}

Fanout::~Fanout() = default;

void Fanout::Get(const std::string& url, Done done) {
  auto job = std::make_unique<Job>();
  job->request = CommandRequest("GET", session_, url);
  job->request.stall_seconds = settings_.stall_seconds;
  job->request.deadline = deadline_;
  job->done = std::move(done);
  queue_->ready.push_back(queue_->jobs.size());
  queue_->jobs.push_back(std::move(job));
}

void Fanout::Run() {
  http::Multi multi(parallel_.connections);
  size_t in_flight = 0;
  Queue& q = *queue_;
  for (;;) {
    auto now = SteadyClock::now();
    // Requests whose back-off is over go back in line.
    // (All of them once StopAll came: they fail before sending.)
    const bool stopped = http::Stopped();
    auto over = std::stable_partition(q.backing_off.begin(), q.backing_off.end(), [&](size_t tag) {
      return !stopped && q.jobs[tag]->ready_at > now;
    });
    q.ready.insert(q.ready.end(), over, q.backing_off.end());
    q.backing_off.erase(over, q.backing_off.end());

    while (in_flight < static_cast<size_t>(parallel_.in_flight) && !q.ready.empty()) {
      size_t tag = q.ready.front();
      q.ready.pop_front();
      Job& job = *q.jobs[tag];
      // The token in force when the request leaves: one renewed by an
      // earlier request of the batch serves this one too.
      if (!job.history.renewed) {
        job.token = session_.keeper ? session_.keeper->Token() : session_.Token;
      }
      setBearer(job.request, job.token);
      platform::Status started = multi.Start(tag, job.request);
      if (!started.ok()) {
        finish(tag, started.error());
        continue;
      }
      ++in_flight;
    }
    if (in_flight == 0 && q.ready.empty() && q.backing_off.empty()) return;

    auto timeout = std::chrono::milliseconds(1000);
    for (size_t tag : q.backing_off) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(q.jobs[tag]->ready_at - now);
      timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    if (in_flight == 0) {
      if (q.ready.empty()) (void)http::SleepUnlessStopped(timeout);
      continue;
    }
    for (http::Multi::Ended& ended : multi.Poll(timeout)) {
      --in_flight;
      settle(static_cast<size_t>(ended.tag), std::move(ended.response));
    }
  }
}

void Fanout::settle(size_t tag, platform::Result<http::Response> response) {
  Job& job = *queue_->jobs[tag];
  TokenKeeper* keeper = session_.keeper.get();
  Decision next = nextStep(job.request, response, keeper != nullptr, job.history, settings_);
  if (next.step == NextStep::Finish) {
    finish(tag, withAttempts(std::move(response), job.history));
    return;
  }
  std::string trace = repeatTrace(job.request, response, next, job.history, settings_);
  if (next.step == NextStep::RenewToken) {
    auto fresh = keeper->RenewAfter(job.token);
    if (!fresh) {
      finish(tag, fresh.error());
      return;
    }
    job.token = *fresh;
    job.history.renewed = true;
    job.traces.emplace_back(std::move(trace), std::source_location::current());
    queue_->ready.push_front(tag);
    return;
  }
  if (showsRepeat(next)) {
    log::Warning(trace);
  } else {
    job.traces.emplace_back(std::move(trace), std::source_location::current());
  }
  ++job.history.repeats;
  job.ready_at = SteadyClock::now() + next.wait;
  queue_->backing_off.push_back(tag);
}

void Fanout::finish(size_t tag, platform::Result<http::Response> response) {
  std::unique_ptr<Job> job = std::move(queue_->jobs[tag]);
  for (const auto& [text, where] : job->traces) log::Debug(text, where);
  // The answer's own traces follow at once, and `done` may queue more.
  job->done(CommandAnswer("GET", std::move(response), session_));
}

}  // namespace cmd::rest
