#include "cmd/rest/transport.h"

#include <unistd.h>

#include <random>

#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/keeper.h"
#include "cmd/rest/transport_internal.h"
#include "cmd/rest/words.h"
#include "platform/http/trace.h"
#include "platform/log/log.h"
#include "platform/progress/progress.h"

namespace cmd::rest {
namespace {

namespace http = platform::http;
namespace log = platform::log;

double jitter() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::string headerValue(const http::Headers& headers, std::string_view name) {
  for (const http::Header& h : headers) {
    if (http::CanonicalName(h.name) == http::CanonicalName(name)) return h.value;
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
  auto deadline = http::DeadlineOf(request);
  return !deadline || std::chrono::steady_clock::now() + next.wait < *deadline;
}

}  // namespace

void setBearer(http::Request& request, const platform::Secret& token) {
  std::string value = "Bearer " + token.reveal();
  for (http::Header& h : request.headers) {
    if (http::CanonicalName(h.name) == "Authorization") {
      h.value = std::move(value);
      return;
    }
  }
  request.headers.push_back({"Authorization", std::move(value)});
}

Decision nextStep(const http::Request& request, const platform::Result<http::Response>& response,
                  bool renewable, const AttemptHistory& history, const RetrySettings& settings) {
  AttemptOutcome outcome;
  if (!response) {
    outcome.failure = response.error().request();
    if (outcome.failure == nullptr) return {};
  } else {
    outcome.status = response->status_code;
    outcome.retry_after = headerValue(response->headers, "Retry-After");
    // A 401 from a host the request was redirected to never saw the token.
    if (!response->url.empty() && !http::SameOrigin(request.url, response->url)) {
      renewable = false;
    }
  }
  Decision next = decideNext(settings, request.method, renewable, history, outcome, jitter(),
                             std::chrono::system_clock::now());
  // No repeat after StopAll, nor one that would start past the deadline.
  if (next.step == NextStep::Repeat && (http::Stopped() || !repeatFits(request, next))) return {};
  return next;
}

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

bool showsRepeat(const Decision& next) {
  return next.step == NextStep::Repeat && next.wait >= std::chrono::seconds(1);
}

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

platform::Result<http::Response> Transfer(http::Request request, const NimbSession* session,
                                          const RetrySettings& settings) {
  request.stall_seconds = settings.stall_seconds;
  const off_t start = request.response_fd >= 0 ? ::lseek(request.response_fd, 0, SEEK_CUR) : -1;
  TokenKeeper* keeper = session != nullptr ? session->keeper.get() : nullptr;
  platform::Secret token;
  if (session != nullptr) token = keeper != nullptr ? keeper->Token() : session->Token;

  AttemptHistory history;
  for (;;) {
    if (session != nullptr) setBearer(request, token);
    auto response = http::Send(request);
    Decision next = nextStep(request, response, keeper != nullptr, history, settings);
    if (next.step == NextStep::Finish) return withAttempts(std::move(response), history);
    const std::string trace = repeatTrace(request, response, next, history, settings);
    if (next.step == NextStep::RenewToken) {
      auto fresh = keeper->RenewAfter(token);
      if (!fresh) return fresh.error();
      token = *fresh;
      history.renewed = true;
      log::Debug(trace);
    } else {
      if (showsRepeat(next)) {
        log::Warning(trace);
      } else {
        log::Debug(trace);
      }
      if (!http::SleepUnlessStopped(next.wait)) return withAttempts(std::move(response), history);
      ++history.repeats;
    }
    rewind(request.response_fd, start);
  }
}

platform::Result<http::Response> TransferWithProgress(http::Request request, std::string label,
                                                      const NimbSession* session) {
  auto bar = platform::progress::ForTerminal(std::move(label));
  if (bar) {
    request.on_progress = [shown = bar.get()](uint64_t done, uint64_t total) {
      shown->Update(done, total);
    };
  }
  auto response = Transfer(std::move(request), session);
  if (bar) bar->Finish();
  return response;
}

platform::Error StatusError(std::string_view method, const http::Response& response,
                            const NimbSession* session,
                            const std::vector<std::string_view>& extra) {
  std::string text = StatusErrorText(std::string(method), response.status_line);
  const platform::Secret& client_secret = config::Config().Auth.ClientSecret;
  std::vector<std::string_view> secrets = extra;
  secrets.push_back(client_secret.reveal());
  platform::Secret current;
  if (session != nullptr) {
    secrets.push_back(session->Token.reveal());
    if (session->keeper) current = session->keeper->Current();
    secrets.push_back(current.reveal());
  }
  std::string words = serviceWords(response, secrets);
  if (!words.empty()) text += ": " + words;
  if (response.attempts > 1) text += " (after " + std::to_string(response.attempts) + " attempts)";
  platform::RequestFailure failure;
  failure.kind = platform::RequestFailure::Kind::Status;
  failure.status = response.status_code;
  return platform::Error(std::move(text), failure);
}

}  // namespace cmd::rest
