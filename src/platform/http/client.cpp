// A request goes out on one easy handle attached to the process-wide share
// (connections, TLS sessions, DNS), its body produced by body.cpp while it
// is sent.
#include "platform/http/client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/base/url.h"
#include "platform/fs/fs.h"
#include "platform/http/easy.h"
#include "platform/http/internal.h"

namespace platform::http {
namespace {

// ---- Owners of curl handles ------------------------------------------------

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct CurlStringFree {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// curl's global state and the share, for the life of the process.
class Global {
 public:
  static Global& Get() {
    static Global global;
    return global;
  }
  CURLSH* share() const { return share_; }

 private:
  Global() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Global::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Global::Unlock);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Global() {
    if (share_ != nullptr) curl_share_cleanup(share_);
    curl_global_cleanup();
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Global*>(user)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Global*>(user)->locks_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return i < kLocks ? i : 0;
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> locks_;
};

}  // namespace

// ---- Text helpers ----------------------------------------------------------

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
    --e;
  }
  return std::string(s.substr(b, e - b));
}

bool MethodSendsLength(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

std::string SystemText(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    reason[0] = ascii::ToLower(reason[0]);
  }
  return reason;
}

namespace {

std::string Env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// "Get", "Post": how transport errors name the method.
std::string MethodWord(std::string_view method) {
  std::string word;
  for (size_t i = 0; i < method.size(); ++i) {
    word.push_back(i == 0 ? ascii::ToUpper(method[i]) : ascii::ToLower(method[i]));
  }
  return word;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (ascii::EqualFold(host, "localhost") || host == "::1") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (!ascii::IsDigit(c))
      return false;
  }
  return dots == 3;
}

// ---- URLs ------------------------------------------------------------------

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return "";
  CurlString owned(raw);
  return owned.get();
}

}  // namespace

Result<ParsedUrl> ParseUrl(const std::string& text) {
  ParsedUrl parsed;
  parsed.handle.reset(curl_url());
  if (!parsed.handle) return Error("parse " + Redacted(text) + ": out of memory");
  CURLUcode rc = curl_url_set(parsed.handle.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_URLENCODE);
  if (rc != CURLUE_OK) {
    std::string reason = curl_url_strerror(rc);
    if (!reason.empty()) {
      reason[0] = ascii::ToLower(reason[0]);
    }
    return Error("parse \"" + Redacted(text) + "\": " + reason);
  }
  CURLU* u = parsed.handle.get();
  parsed.scheme = UrlPart(u, CURLUPART_SCHEME);
  parsed.host = UrlPart(u, CURLUPART_HOST);
  parsed.port = UrlPart(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  parsed.path = UrlPart(u, CURLUPART_PATH);
  parsed.query = UrlPart(u, CURLUPART_QUERY);
  return parsed;
}

namespace {

// ---- Response --------------------------------------------------------------

struct ResponseSink {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  bool skipped = false;
  std::optional<Error> error;
};

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ResponseSink*>(user);
  size_t n = size * count;
  if (sink->request->read_body == ReadBody::OnlyOn200) {
    long code = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      std::string& body = sink->response->body;
      size_t room = kRefusalBodyLimit - std::min(body.size(), kRefusalBodyLimit);
      body.append(data, std::min(n, room));
      if (n <= room) return n;
      sink->response->body_cut = true;
      sink->skipped = true;
      return n == 0 ? 1 : 0;  // a short count stops the transfer
    }
  }
  if (sink->request->response_fd < 0) {
    sink->response->body.append(data, n);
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

// ---- Request set-up --------------------------------------------------------

// Reports progress, and watches for a stall: once connected, no byte moved
// either way for `stall_seconds` stops the transfer.
struct ProgressHook {
  CURL* easy = nullptr;
  const std::function<void(uint64_t, uint64_t)>* report = nullptr;
  bool upload = false;  // the request body's progress, else the response body's
  int stall_seconds = 0;
  bool connected = false;
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point last_move{};
  bool stalled = false;
};

uint64_t NonNegative(curl_off_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

int ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                     curl_off_t ulnow) {
  auto* hook = static_cast<ProgressHook*>(user);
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
    curl_off_t connect_time = 0;
    curl_easy_getinfo(hook->easy, CURLINFO_CONNECT_TIME_T, &connect_time);
    if (connect_time <= 0) return 0;  // the connect time-out covers this part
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

void SetProxy(CURL* easy, const ParsedUrl& url) {
  std::string proxy;
  if (!IsLoopbackHost(url.host)) {
    if (url.scheme == "https") {
      proxy = Env("HTTPS_PROXY", "https_proxy");
    } else if (std::getenv("REQUEST_METHOD") == nullptr) {
      proxy = Env("HTTP_PROXY", "http_proxy");
    }
  }
  // An empty text also stops libcurl from reading proxy variables itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  std::string no_proxy = Env("NO_PROXY", "no_proxy");
  if (!proxy.empty() && !no_proxy.empty())
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
}

void SetTrust(CURL* easy) {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0') curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (dir != nullptr && *dir != '\0') curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
}

// Failures that may pass when the request is made again.
bool IsTransient(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

// What a failed transfer came to: whether any byte of the request left.
RequestFailure TransportFailure(CURL* easy, CURLcode rc, const Response& response) {
  long request_bytes = 0;
  curl_off_t body_bytes = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
  bool sent = request_bytes > 0 || body_bytes > 0 || !response.status_line.empty();
  RequestFailure failure;
  failure.kind = sent ? RequestFailure::Kind::Broken : RequestFailure::Kind::NotSent;
  failure.transient = IsTransient(rc);
  return failure;
}

}  // namespace

bool SameOrigin(const std::string& a, const std::string& b) {
  auto x = ParseUrl(a);
  auto y = ParseUrl(b);
  if (!x || !y) return false;
  auto port = [](const ParsedUrl& u) {
    if (!u.port.empty()) return u.port;
    return std::string(u.scheme == "https" ? "443" : "80");
  };
  return ascii::EqualFold(x->scheme, y->scheme) && ascii::EqualFold(x->host, y->host) &&
         port(*x) == port(*y);
}

// Everything a prepared easy handle points into, alive until its transfer ends.
struct EasyState {
  const Request* request = nullptr;
  Result<ParsedUrl> url = Error("");
  std::string failure_prefix;
  BodySource source;
  platform::fs::UniqueFd file;
  bool has_body = false;
  Easy easy;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  Response response;
  ResponseSink sink{};
  ProgressHook progress{};
};

void EasyStateFree::operator()(EasyState* state) const { delete state; }

CURL* EasyHandle(EasyState& state) { return state.easy.get(); }

namespace {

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
  t.easy.reset(curl_easy_init());
  CURLSH* share = Global::Get().share();
  if (!t.easy) return Error(t.failure_prefix + "cannot start a transfer");
  CURL* h = t.easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_buffer);
  if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CURLU, t.url->handle.get());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  SetProxy(h, *t.url);
  SetTrust(h);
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
      // Keep the method and body on every redirect rather than turning into
      // a GET that carries the custom method.
      curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// The caller's headers, and only those: no interim 100-continue, no default
// form type.
Status BuildHeaders(EasyState& t) {
  const Request& request = *t.request;
  HeaderList& headers = t.headers;
  for (const Header& header : request.headers) {
    std::string value = Trim(header.value);
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    bool ok = headers.Append(value.empty() ? header.name + ";" : header.name + ": " + value);
    if (!ok) return Error(t.failure_prefix + "out of memory");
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
  if (request.on_progress || request.stall_seconds > 0) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
}

}  // namespace

Result<PreparedEasy> PrepareEasy(const Request& request) {
  PreparedEasy prepared(new EasyState);
  EasyState& t = *prepared;
  t.request = &request;
  t.url = ParseUrl(request.url);
  if (!t.url) return t.url.error();
  t.failure_prefix = MethodWord(request.method) + " \"" + Redacted(request.url) + "\": ";
  if (t.url->scheme != "http" && t.url->scheme != "https") {
    return Error(t.failure_prefix + "unsupported protocol scheme \"" + t.url->scheme + "\"");
  }
  if (Status opened = OpenBody(t); !opened) return opened.error();
  if (Status handle = PrepareHandle(t); !handle) return handle.error();
  SetMethod(t);
  if (Status headers = BuildHeaders(t); !headers) return headers.error();
  WireCallbacks(t);
  return prepared;
}

namespace {

// Why the transfer that ended with `rc` failed, if it did: the body could
// not be read or the response stored, or libcurl's reason (the stall limit
// told in words).
std::optional<Error> TransferError(const EasyState& t, CURLcode rc) {
  if (t.source.error) return *t.source.error;
  if (t.sink.error) return *t.sink.error;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.sink.skipped)) return std::nullopt;
  std::string reason = t.error_buffer[0] != '\0' ? t.error_buffer : curl_easy_strerror(rc);
  RequestFailure failure = TransportFailure(t.easy.get(), rc, t.response);
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.progress.stalled) {
    const ParsedUrl& url = *t.url;
    std::string host = url.host + (url.port.empty() ? "" : ":" + url.port);
    reason = "no data moved to or from " + host + " for " +
             std::to_string(t.request->stall_seconds) + " s (the stall limit)";
    failure.transient = true;
  }
  return Error(t.failure_prefix + Trim(reason), failure);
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

}  // namespace

Result<Response> FinishEasy(EasyState& t, CURLcode rc) {
  if (std::optional<Error> error = TransferError(t, rc)) return *error;
  return CollectResponse(t);
}

Result<Response> Send(const Request& request) {
  auto prepared = PrepareEasy(request);
  if (!prepared) return prepared.error();
  EasyState& state = **prepared;
  CURLcode rc = curl_easy_perform(EasyHandle(state));
  return FinishEasy(state, rc);
}

}  // namespace platform::http
