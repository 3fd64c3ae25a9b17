#include "cmd/rest/transport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <source_location>
#include <utility>
#include <vector>

#include "cmd/rest/error_message.h"
#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/keeper.h"
#include "cmd/rest/transport_internal.h"
#include "platform/base/ascii.h"
#include "platform/http/multi.h"
#include "platform/http/trace.h"
#include "platform/log/log.h"
#include "platform/progress/progress.h"
#include "platform/stop/stop.h"

namespace cmd::rest {
namespace {

namespace http = platform::http;
namespace log = platform::log;
using SteadyClock = std::chrono::steady_clock;

double jitter() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::string headerValue(const http::Headers& headers, std::string_view name) {
  for (const http::Header& h : headers) {
    if (platform::ascii::EqualFold(h.name, name)) return h.value;
  }
  return "";
}

// The transport failure's reason without its `Method "url": ` prefix.
std::string reasonOf(const platform::Error& error) {
  const std::string& text = error.message();
  size_t cut = text.find("\": ");
  return cut == std::string::npos ? text : text.substr(cut + 3);
}

// Puts the descriptor back where the first attempt began writing.
void rewind(int fd, off_t start) {
  if (fd < 0 || start < 0) return;
  if (::lseek(fd, start, SEEK_SET) == start) (void)::ftruncate(fd, start);
}

// Whether the repeat can still be made before the request's deadline.
bool repeatFits(const http::Request& request, const Decision& next) {
  return !request.deadline || std::chrono::steady_clock::now() + next.wait < *request.deadline;
}

// "Authorization: Bearer <token>", in place of the request's Authorization
// header, else last.
void setBearer(http::Request& request, const platform::Secret& token) {
  std::string value = "Bearer " + token.reveal();
  for (http::Header& h : request.headers) {
    if (platform::ascii::EqualFold(h.name, "Authorization")) {
      h.value = std::move(value);
      return;
    }
  }
  request.headers.push_back({"Authorization", std::move(value)});
}

// The policy's step after an attempt of `request` (of that `idempotence`)
// that came to `response` (`renewable`: the session has a keeper to renew its
// token); never a repeat after a stop request or one that would start past
// the request's deadline.
Decision nextStep(const http::Request& request, Idempotence idempotence,
                  const platform::Result<http::Response>& response, bool renewable,
                  const AttemptHistory& history, const RetrySettings& settings) {
  AttemptOutcome outcome;
  if (!response) {
    outcome.failure = response.error().request();
    if (outcome.failure == nullptr) return {};
  } else {
    outcome.status = response->status_code;
    outcome.retry_after = headerValue(response->headers, "Retry-After");
    // A 401 from a host the request was redirected to never saw the token.
    // (An answer from the URL asked for, the usual case, needs no parsing:
    // comparing origins for each answer was a tenth of a wide fan-out's CPU.)
    if (!response->url.empty() && response->url != request.url &&
        !http::SameOrigin(request.url, response->url)) {
      renewable = false;
    }
  }
  Decision next = decideNext(settings, idempotence, renewable, history, outcome, jitter(),
                             std::chrono::system_clock::now());
  // No repeat after a stop request, nor one that would start past the deadline.
  if (next.step == NextStep::Repeat &&
      (platform::stop::StopRequested() || !repeatFits(request, next))) {
    return {};
  }
  return next;
}

// The trace of a repeat the step asks for.
std::string repeatTrace(const http::Request& request,
                        const platform::Result<http::Response>& response, const Decision& next,
                        const AttemptHistory& history, const RetrySettings& settings) {
  if (next.step == NextStep::RenewToken) {
    return "repeating " + request.method + " " + http::ShownURL(request) + " with a renewed token";
  }
  std::string why = response ? response->status_line : reasonOf(response.error());
  return "retrying " + request.method + " " + http::ShownURL(request) + " in " +
         formatWait(next.wait) + ": " + why + " (attempt " + std::to_string(history.repeats + 2) +
         " of " + std::to_string(settings.retries + 1) + ")";
}

// Whether the repeat is told at the default log level (a warning: a wait of
// 1 s or more), rather than in the debug trace.
bool showsRepeat(const Decision& next) {
  return next.step == NextStep::Repeat && next.wait >= std::chrono::seconds(1);
}

// The last attempt's outcome, saying how many attempts were made when there
// were several.
platform::Result<http::Response> withAttempts(platform::Result<http::Response> response,
                                              const AttemptHistory& history) {
  const int attempts = history.repeats + 1;
  if (attempts < 2) return response;
  if (response) {
    response->attempts = attempts;
    return response;
  }
  const platform::Error& error = response.error();
  std::string text = error.message() + " (after " + std::to_string(attempts) + " attempts)";
  if (const platform::RequestFailure* failure = error.request()) {
    return platform::Error(std::move(text), *failure);
  }
  return platform::Error(std::move(text));
}

// The token a session's request carries: the keeper's, which renews it when
// it is due (a session made without a keeper has only its Token).
platform::Secret tokenToSend(const NimbSession& session) {
  return session.keeper ? session.keeper->Token() : session.Token;
}

}  // namespace

struct Client::Job {
  http::Request request;
  Idempotence idempotence = Idempotence::Mutation;
  Ended ended;
  off_t start = -1;  // where `response_fd` stood before the first attempt
  platform::Secret token;
  AttemptHistory history;
  SteadyClock::time_point ready_at;
  std::vector<std::pair<std::string, std::source_location>> traces;  // TraceOrder::WhenEnded
};

struct Client::Queue {
  std::vector<std::unique_ptr<Job>> jobs;  // by tag; empty once ended
  std::deque<size_t> ready;                // to be sent, in order
  std::vector<size_t> backing_off;         // waiting for their ready_at
};

Client::Client(const NimbSession* session, HttpSettings settings, RunOptions options)
    : session_(session),
      settings_(std::move(settings)),
      options_(std::move(options)),
      queue_(std::make_unique<Queue>()) {}

Client::~Client() = default;

void Client::Add(http::Request request, Idempotence idempotence, Ended ended) {
  auto job = std::make_unique<Job>();
  job->request = std::move(request);
  job->idempotence = idempotence;
  job->request.stall_seconds = settings_.retry.stall_seconds;
  job->request.network = settings_.network;
  if (settings_.deadline) {
    const auto& own = job->request.deadline;
    job->request.deadline = own ? std::min(*own, *settings_.deadline) : *settings_.deadline;
  }
  if (job->request.response_fd >= 0) job->start = ::lseek(job->request.response_fd, 0, SEEK_CUR);
  job->ended = std::move(ended);
  queue_->ready.push_back(queue_->jobs.size());
  queue_->jobs.push_back(std::move(job));
}

void Client::Run() {
  const Parallel& parallel = settings_.parallel;
  http::Multi multi;
  const size_t most = static_cast<size_t>(std::max(parallel.in_flight, 1));
  size_t in_flight = 0;
  Queue& q = *queue_;
  for (;;) {
    auto now = SteadyClock::now();
    // Requests whose back-off is over go back in line; after a stop request all of
    // them, to fail before sending: an answer they had before the wait is
    // not the answer to give (a 429 of the latest-run look-up reads "no run").
    const bool stopped = platform::stop::StopRequested();
    auto over = std::stable_partition(q.backing_off.begin(), q.backing_off.end(), [&](size_t tag) {
      return !stopped && q.jobs[tag]->ready_at > now;
    });
    for (auto it = over; it != q.backing_off.end(); ++it) {
      Job& job = *q.jobs[*it];
      ++job.history.repeats;
      rewind(job.request.response_fd, job.start);
      q.ready.push_back(*it);
    }
    q.backing_off.erase(over, q.backing_off.end());

    while (in_flight < most && !q.ready.empty()) {
      size_t tag = q.ready.front();
      q.ready.pop_front();
      Job& job = *q.jobs[tag];
      if (session_ != nullptr) {
        // The token in force when the request leaves: one renewed by an
        // earlier request of the run serves this one too.
        if (!job.history.renewed) job.token = tokenToSend(*session_);
        setBearer(job.request, job.token);
      }
      if (platform::Status started = multi.Start(tag, job.request); !started) {
        settle(tag, started.error());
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
      if (q.ready.empty()) (void)platform::stop::SleepUntil(now + timeout);
      continue;
    }
    for (http::Multi::Ended& ended : multi.Poll(timeout)) {
      --in_flight;
      settle(static_cast<size_t>(ended.tag), std::move(ended.response));
    }
  }
}

void Client::settle(size_t tag, platform::Result<http::Response> response) {
  Job& job = *queue_->jobs[tag];
  TokenKeeper* keeper = session_ != nullptr ? session_->keeper.get() : nullptr;
  Decision next = nextStep(job.request, job.idempotence, response, keeper != nullptr, job.history,
                           settings_.retry);
  if (next.step == NextStep::Finish) {
    finish(tag, withAttempts(std::move(response), job.history));
    return;
  }
  std::string text = repeatTrace(job.request, response, next, job.history, settings_.retry);
  const std::source_location where = options_.traced_as.value_or(std::source_location::current());
  if (next.step == NextStep::RenewToken) {
    auto fresh = keeper->RenewAfter(job.token);
    if (!fresh) {
      finish(tag, fresh.error());
      return;
    }
    // A token this run obtained was refused: the 401 is the answer.
    if (!*fresh) {
      finish(tag, withAttempts(std::move(response), job.history));
      return;
    }
    job.token = **fresh;
    job.history.renewed = true;
    trace(job, std::move(text), where);
    rewind(job.request.response_fd, job.start);
    queue_->ready.push_front(tag);
    return;
  }
  if (showsRepeat(next)) {
    log::Warning(text, where);
  } else {
    trace(job, std::move(text), where);
  }
  job.ready_at = SteadyClock::now() + next.wait;
  queue_->backing_off.push_back(tag);
}

void Client::trace(Job& job, std::string text, const std::source_location& where) {
  if (options_.traces == TraceOrder::AtOnce) {
    log::Debug(text, where);
  } else {
    job.traces.emplace_back(std::move(text), where);
  }
}

void Client::finish(size_t tag, platform::Result<http::Response> response) {
  std::unique_ptr<Job> job = std::move(queue_->jobs[tag]);
  for (const auto& [text, where] : job->traces) log::Debug(text, where);
  // The answer's own traces follow at once, and `ended` may add more.
  job->ended(std::move(response));
}

namespace {

// One request run alone; its traces name `caller` (Transfer).
platform::Result<http::Response> runAlone(http::Request request, Idempotence idempotence,
                                          const NimbSession* session, const HttpSettings& settings,
                                          const std::source_location& caller) {
  std::optional<platform::Result<http::Response>> answer;
  Client client(session, settings, {TraceOrder::AtOnce, caller});
  client.Add(std::move(request), idempotence,
             [&](platform::Result<http::Response> ended) { answer = std::move(ended); });
  client.Run();
  return std::move(*answer);
}

}  // namespace

platform::Result<http::Response> Transfer(http::Request request, Idempotence idempotence,
                                          const NimbSession* session) {
  return runAlone(std::move(request), idempotence, session, session->Http,
                  std::source_location::current());
}

platform::Result<http::Response> Transfer(http::Request request, Idempotence idempotence,
                                          const HttpSettings& settings) {
  return runAlone(std::move(request), idempotence, nullptr, settings,
                  std::source_location::current());
}

namespace {

// The progress bar around a run alone.
template <typename Via>
platform::Result<http::Response> withProgress(http::Request request, Idempotence idempotence,
                                              std::string label, const Via& via) {
  auto bar = platform::progress::ForTerminal(std::move(label));
  if (bar) {
    request.on_progress = [shown = bar.get()](uint64_t done, uint64_t total) {
      shown->Update(done, total);
    };
  }
  auto response = Transfer(std::move(request), idempotence, via);
  if (bar) bar->Finish();
  return response;
}

}  // namespace

platform::Result<http::Response> TransferWithProgress(http::Request request,
                                                      Idempotence idempotence, std::string label,
                                                      const NimbSession* session) {
  return withProgress(std::move(request), idempotence, std::move(label), session);
}

platform::Result<http::Response> TransferWithProgress(http::Request request,
                                                      Idempotence idempotence, std::string label,
                                                      const HttpSettings& settings) {
  return withProgress(std::move(request), idempotence, std::move(label), settings);
}

platform::Error StatusError(std::string_view method, const http::Response& response,
                            const NimbSession* session,
                            const std::vector<std::string_view>& extra) {
  std::string text = StatusErrorText(std::string(method), response.status_line);
  std::vector<std::string_view> secrets = extra;
  platform::Secret current;
  if (session != nullptr) {
    secrets.push_back(session->Token.reveal());
    if (session->keeper) {
      secrets.push_back(session->keeper->ClientSecret().reveal());
      current = session->keeper->Current();
      secrets.push_back(current.reveal());
    }
  }
  std::string message = serviceMessage(response, secrets);
  if (!message.empty()) text += ": " + message;
  if (response.attempts > 1) text += " (after " + std::to_string(response.attempts) + " attempts)";
  platform::RequestFailure failure;
  failure.kind = platform::RequestFailure::Kind::Status;
  failure.status = response.status_code;
  return platform::Error(std::move(text), failure);
}

}  // namespace cmd::rest
