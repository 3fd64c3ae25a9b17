// A request set up on an easy handle of the engine's share: its connection
// rules, method, body and headers, and the callbacks that take in the answer,
// report progress and watch for a stall.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/http/easy_state.h"
#include "platform/http/trace.h"
#include "platform/stop/stop.h"

namespace platform::http {
namespace {

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ResponseSink*>(user);
  size_t n = size * count;
  if (sink->request->read_body == ReadBody::OnlyOn200) {
    long code = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      std::string& body = sink->response->body;
      size_t room = kErrorBodyLimit - std::min(body.size(), kErrorBodyLimit);
      body.append(data, std::min(n, room));
      if (n <= room) return n;
      sink->response->body_cut = true;
      sink->skipped = true;
      return n == 0 ? 1 : 0;  // a short count stops the transfer
    }
  }
  if (sink->request->response_fd < 0) {
    std::string& body = sink->response->body;
    if (n > kMemoryBodyLimit - std::min(body.size(), kMemoryBodyLimit)) {
      sink->error = Error(FailurePrefix(*sink->request) + "the answer is larger than " +
                          std::to_string(kMemoryBodyLimit >> 20) + " MiB");
      return n == 0 ? 1 : 0;
    }
    body.append(data, n);
    return n;
  }
  std::string_view rest(data, n);
  while (!rest.empty()) {
    ssize_t w = ::write(sink->request->response_fd, rest.data(), rest.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      sink->error = Error("write: " + SystemText(errno));
      return n == 0 ? 1 : 0;
    }
    rest.remove_prefix(static_cast<size_t>(w));
  }
  return n;
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ResponseSink*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after a redirect or an interim 100): start over.
    sink->response->headers.clear();
    std::string status = Trim(line);
    size_t blank = status.find(' ');
    sink->response->status_line = blank == std::string::npos ? "" : Trim(status.substr(blank));
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  sink->response->headers.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  return n;
}

uint64_t NonNegative(curl_off_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

int ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                     curl_off_t ulnow) {
  auto* hook = static_cast<ProgressHook*>(user);
  if (stop::StopRequested()) {
    hook->stopped = true;
    return 1;
  }
  if (*hook->report) {
    if (hook->upload) {
      (*hook->report)(NonNegative(ulnow), NonNegative(ultotal));
    } else {
      (*hook->report)(NonNegative(dlnow), NonNegative(dltotal));
    }
  }
  if (hook->stall_seconds <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!hook->connected) {
    // A reused connection has no connect time of its own: the transfer has
    // reached its connection once the request is under way.
    curl_off_t connect_time = 0;
    curl_off_t pretransfer_time = 0;
    long request_bytes = 0;
    curl_easy_getinfo(hook->easy, CURLINFO_CONNECT_TIME_T, &connect_time);
    curl_easy_getinfo(hook->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_time);
    curl_easy_getinfo(hook->easy, CURLINFO_REQUEST_SIZE, &request_bytes);
    const bool under_way =
        connect_time > 0 || pretransfer_time > 0 || request_bytes > 0 || dlnow + ulnow > 0;
    if (!under_way) return 0;  // the connect time-out covers this part
    hook->connected = true;
    hook->moved = dlnow + ulnow;
    hook->last_move = now;
    return 0;
  }
  if (dlnow + ulnow != hook->moved) {
    hook->moved = dlnow + ulnow;
    hook->last_move = now;
    return 0;
  }
  if (now - hook->last_move < std::chrono::seconds(hook->stall_seconds)) return 0;
  hook->stalled = true;
  return 1;  // stops the transfer
}

bool HasHeader(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (ascii::EqualFold(h.name, name)) return true;
  }
  return false;
}

// The body, opened before anything is sent: the file part's file, or the
// request's own body.
Status OpenBody(EasyState& t) {
  auto opened = OpenRequestBody(*t.request, t.source, t.file);
  if (!opened) return opened.error();
  t.has_body = *opened;
  return Ok();
}

// A new easy handle on the process-wide share, with the connection rules
// every request follows (protocols, redirects, proxy, trust, time-out) and
// the request's user agent and basic authentication.
Status PrepareHandle(EasyState& t) {
  const Request& request = *t.request;
  t.easy = Engine::Get().TakeEasy();
  CURLSH* share = Engine::Get().share();
  if (!t.easy) return Error(FailurePrefix(*t.request) + "cannot start a transfer");
  CURL* h = t.easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_buffer);
  if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CURLU, t.url->handle.get());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetProtocol(h, *t.url);
  const bool reading = request.method == "GET" || request.method == "HEAD";
  t.curl_follows = reading && request.redirects == Redirects::Follow;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, t.curl_follows ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // libcurl sends a request again by itself when a reused connection dies
  // under it; only a new connection keeps a changing request to one sending.
  if (!reading) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  if (t.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *t.deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
  }
  SetProxy(h, *t.url, request.network);
  SetTrust(h, request.network);
  if (!request.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  if (request.basic_auth) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_auth->user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_auth->password.reveal().c_str());
  }
  return Ok();
}

// The method, and the body read from the opened source.
void SetMethod(EasyState& t) {
  const Request& request = *t.request;
  CURL* h = t.easy.get();
  if (t.has_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.source.size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadCallback);
    curl_easy_setopt(h, CURLOPT_READDATA, &t.source);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekCallback);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t.source);
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

bool BreaksHeader(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The caller's headers, and only those: no interim 100-continue, no default
// form type. A header that would break the request's head fails it (its
// value, perhaps a secret, not shown).
Status BuildHeaders(EasyState& t) {
  const Request& request = *t.request;
  HeaderList& headers = t.headers;
  for (const Header& header : request.headers) {
    if (BreaksHeader(header.name) || BreaksHeader(header.value)) {
      return Error(FailurePrefix(*t.request) + "header " +
                   header.name.substr(0, header.name.find_first_of(std::string_view("\r\n\0", 3))) +
                   " holds CR, LF or NUL: not sent");
    }
  }
  if (BreaksHeader(request.user_agent)) {
    return Error(FailurePrefix(*t.request) + "the user agent holds CR, LF or NUL: not sent");
  }
  for (const Header& header : request.headers) {
    std::string value = Trim(header.value);
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    bool ok = headers.Append(value.empty() ? header.name + ";" : header.name + ": " + value);
    if (!ok) return Error(FailurePrefix(*t.request) + "out of memory");
  }
  if (!HasHeader(request.headers, "Expect")) headers.Append("Expect:");
  if (t.has_body && !HasHeader(request.headers, "Content-Type")) headers.Append("Content-Type:");
  if (t.has_body && t.source.size < 0) headers.Append("Transfer-Encoding: chunked");
  curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, headers.get());
  return Ok();
}

// The response's headers and body into the state's sink; progress reports
// and the stall watch when the request asks for them.
void WireCallbacks(EasyState& t) {
  const Request& request = *t.request;
  CURL* h = t.easy.get();
  t.sink = ResponseSink{h, &request, &t.response, false, std::nullopt};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t.sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t.sink);
  ProgressHook& progress = t.progress;
  progress = ProgressHook{};
  progress.easy = h;
  progress.report = &request.on_progress;
  progress.upload = t.has_body;
  progress.stall_seconds = request.stall_seconds;
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

Result<PreparedEasy> PrepareEasy(const Request& request) {
  PreparedEasy prepared(new EasyState);
  EasyState& t = *prepared;
  t.request = &request;
  t.url = ParseUrl(request.url);
  if (!t.url) return t.url.error();
  if (t.url->scheme != "http" && t.url->scheme != "https") {
    return Error(FailurePrefix(*t.request) + "unsupported protocol scheme \"" + t.url->scheme +
                 "\"");
  }
  RequestFailure unsent;
  unsent.kind = RequestFailure::Kind::NotSent;
  if (stop::StopRequested()) return Error(FailurePrefix(*t.request) + "stopped", unsent);
  t.deadline = request.deadline;
  if (t.deadline && *t.deadline <= std::chrono::steady_clock::now()) {
    return Error(FailurePrefix(*t.request) + "the time limit ran out", unsent);
  }
  if (Status opened = OpenBody(t); !opened) return opened.error();
  if (Status handle = PrepareHandle(t); !handle) return handle.error();
  SetMethod(t);
  if (Status headers = BuildHeaders(t); !headers) return headers.error();
  WireCallbacks(t);
  return prepared;
}

}  // namespace platform::http
