// What an ended transfer came to: its response, a redirect to follow, or
// its failure in words (stopped, out of time, headers too large, stalled,
// libcurl's reason), with whether the request left and may be made again.
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/url.h"
#include "platform/http/easy_state.h"
#include "platform/http/trace.h"
#include "platform/stop/stop.h"

namespace platform::http {

std::string FailurePrefix(const Request& request) {
  return MethodWord(request.method) + " \"" + ShownURL(request) + "\": ";
}

namespace {

bool IsRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// libcurl's limits on an answer's headers: one line, and all of them (the
// latter not exported by curl.h).
constexpr size_t kMaxHeaderLine = CURL_MAX_HTTP_HEADER;
constexpr size_t kMaxHeaders = 300 << 10;

// What an answer whose headers went past libcurl's limits failed with, in
// words; libcurl says "Out of memory" for a line past its limit.
std::optional<std::string> HeadersTooLarge(CURLcode rc, std::string_view reason,
                                           const Response& response) {
  if (reason.starts_with("Too large response headers")) {
    return "the answer's headers are larger than " + std::to_string(kMaxHeaders >> 10) +
           " KiB, the most this client reads";
  }
  if (rc == CURLE_OUT_OF_MEMORY && !response.status_line.empty()) {
    return "a header of the answer is larger than " + std::to_string(kMaxHeaderLine >> 10) +
           " KiB, the most this client reads";
  }
  return std::nullopt;
}

// Why the transfer that ended with `rc` failed, if it did: a stop request, the
// deadline, the body could not be read or the response stored, or libcurl's
// reason (the stall limit told in words).
std::optional<Error> TransferError(const EasyState& t, CURLcode rc) {
  if (t.source.error) return *t.source.error;
  if (t.sink.error) return *t.sink.error;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.sink.skipped)) return std::nullopt;
  std::string reason = t.error_buffer[0] != '\0' ? t.error_buffer : curl_easy_strerror(rc);
  RequestFailure failure = TransportFailure(t.easy.get(), rc, t.response);
  if (t.progress.stopped || (rc == CURLE_ABORTED_BY_CALLBACK && stop::StopRequested())) {
    failure.transient = false;
    return Error(FailurePrefix(*t.request) + "stopped", failure);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && t.deadline &&
      std::chrono::steady_clock::now() + std::chrono::milliseconds(50) >= *t.deadline) {
    failure.transient = false;
    return Error(FailurePrefix(*t.request) + "the time limit ran out", failure);
  }
  if (std::optional<std::string> too_large = HeadersTooLarge(rc, reason, t.response)) {
    failure.transient = false;
    return Error(FailurePrefix(*t.request) + *too_large, failure);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.progress.stalled) {
    const ParsedUrl& url = *t.url;
    const std::string port = url.Port();
    std::string host = url.host + (port.empty() ? "" : ":" + port);
    reason = "no data moved to or from " + host + " for " +
             std::to_string(t.request->stall_seconds) + " s (the stall limit)";
    failure.transient = true;
  }
  return Error(FailurePrefix(*t.request) + Trim(reason), failure);
}

// The final response: its URL after redirects and its status.
Response CollectResponse(EasyState& t) {
  CURL* h = t.easy.get();
  Response& response = t.response;
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    response.url = effective;
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  response.status_code = static_cast<int>(code);
  if (response.status_line.empty()) response.status_line = std::to_string(code);
  return std::move(response);
}

// A redirect that libcurl did not follow: one for Send to follow (within the
// origin, for Redirects::SameOrigin), or the request's failure.
std::optional<Error> RedirectOf(EasyState& t, const Response& response) {
  if (t.curl_follows || !IsRedirect(response.status_code)) return std::nullopt;
  char* location = nullptr;
  curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &location);
  if (location == nullptr || *location == '\0') return std::nullopt;
  const std::string to = location;
  const std::string answered =
      "answered " + response.status_line + " to \"" + Redacted(to) + "\": ";
  if (t.request->redirects == Redirects::SameOrigin) {
    if (SameOrigin(t.request->url, to)) {
      t.redirect_to = to;
      return std::nullopt;
    }
    return Error(FailurePrefix(*t.request) + answered +
                 "a redirect to another origin is not followed");
  }
  return Error(FailurePrefix(*t.request) + answered + "a redirect of a " + t.request->method +
               " is not followed");
}

}  // namespace

Result<Response> FinishEasy(EasyState& t) {
  if (std::optional<Error> error = TransferError(t, t.rc)) return *error;
  Response response = CollectResponse(t);
  if (std::optional<Error> error = RedirectOf(t, response)) return *error;
  return response;
}

const std::string& RedirectTo(const EasyState& state) { return state.redirect_to; }

Error TooManyRedirects(const Request& request) {
  return Error(MethodWord(request.method) + " \"" + ShownURL(request) + "\": stopped after " +
               std::to_string(kMaxRedirects) + " redirects");
}

}  // namespace platform::http
