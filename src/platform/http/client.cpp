// A request goes out on one easy handle attached to the process-wide share
// (connections, TLS sessions, DNS), its body produced by body.cpp while it
// is sent.
#include "platform/http/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/ascii.h"
#include "platform/base/url.h"
#include "platform/fs/fs.h"
#include "platform/http/easy.h"
#include "platform/http/internal.h"
#include "platform/http/multi.h"
#include "platform/http/trace.h"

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

// The stop of every transfer (StopAll): a flag, and a pipe whose reading
// end the engine's wait watches, so that a signal handler wakes it.
std::atomic<bool> g_stopped{false};
std::atomic<int> g_stop_read{-1};
std::atomic<int> g_stop_write{-1};

// curl's global state, the share of TLS sessions and DNS answers, and the
// one multi handle that carries every transfer, for the life of the
// process. Its connection cache is the only one: Send and the many-at-once
// transfers reuse each other's connections and share HTTP/2 ones.
class Engine {
 public:
  static Engine& Get() {
    static Engine engine;
    return engine;
  }
  CURLSH* share() const { return share_; }
  CURLM* multi() const { return multi_; }
  std::map<CURL*, EasyState*>& running() { return running_; }

 private:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_stop_read = fds[0];
      g_stop_write = fds[1];
      if (g_stopped) (void)!::write(fds[1], "x", 1);
    }
    share_ = curl_share_init();
    if (share_ != nullptr) {
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Engine::Lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Engine::Unlock);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    multi_ = curl_multi_init();
    if (multi_ != nullptr) {
      curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
      curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, 100L);
    }
  }
  ~Engine() {
    // Transfers still on the handle belong to states that outlive nothing.
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (share_ != nullptr) curl_share_cleanup(share_);
    curl_global_cleanup();
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Engine*>(user)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Engine*>(user)->locks_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return i < kLocks ? i : 0;
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  CURLM* multi_ = nullptr;
  std::map<CURL*, EasyState*> running_;
  std::array<std::mutex, kLocks> locks_;
};

}  // namespace

// ---- Text helpers ----------------------------------------------------------

std::string Trim(std::string_view s) { return std::string(ascii::Trim(s, " \t\r\n")); }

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
  const std::string* failure_prefix = nullptr;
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
    std::string& body = sink->response->body;
    if (n > kMemoryBodyLimit - std::min(body.size(), kMemoryBodyLimit)) {
      sink->error = Error(*sink->failure_prefix + "the answer is larger than " +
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

// ---- Request set-up --------------------------------------------------------

// Reports progress, watches for a stall (once connected, new or reused, no
// byte moved either way for `stall_seconds` stops the transfer) and stops
// the transfer on StopAll.
struct ProgressHook {
  CURL* easy = nullptr;
  const std::function<void(uint64_t, uint64_t)>* report = nullptr;
  bool upload = false;  // the request body's progress, else the response body's
  int stall_seconds = 0;
  bool connected = false;
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point last_move{};
  bool stalled = false;
  bool stopped = false;
};

uint64_t NonNegative(curl_off_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

int ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                     curl_off_t ulnow) {
  auto* hook = static_cast<ProgressHook*>(user);
  if (g_stopped) {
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

void SetProxy(CURL* easy, const ParsedUrl& url, const NetworkSettings& network) {
  std::string proxy;
  if (!IsLoopbackHost(url.host)) {
    proxy = url.scheme == "https" ? network.https_proxy : network.http_proxy;
  }
  // An empty text also stops libcurl from reading proxy variables itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty() && !network.no_proxy.empty())
    curl_easy_setopt(easy, CURLOPT_NOPROXY, network.no_proxy.c_str());
}

void SetTrust(CURL* easy, const NetworkSettings& network) {
  if (!network.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, network.ca_file.c_str());
  if (!network.ca_dir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, network.ca_dir.c_str());
}

// Failures that may pass when the request is made again. Over HTTP/2 a
// stream reset (any error code: a proxy resets it when its upstream cuts a
// body), a stream closed before its body ended, and an error of the framing
// layer (a GOAWAY and a close, a forbidden frame) are what a dropped
// connection or a body cut short are over HTTP/1.1.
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
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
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

NetworkSettings NetworkSettings::FromEnvironment() {
  auto env = [](const char* upper, const char* lower = nullptr) {
    for (const char* name : {upper, lower}) {
      const char* value = name != nullptr ? std::getenv(name) : nullptr;
      if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::string();
  };
  NetworkSettings network;
  network.https_proxy = env("HTTPS_PROXY", "https_proxy");
  if (std::getenv("REQUEST_METHOD") == nullptr)
    network.http_proxy = env("HTTP_PROXY", "http_proxy");
  network.no_proxy = env("NO_PROXY", "no_proxy");
  network.ca_file = env("SSL_CERT_FILE");
  network.ca_dir = env("SSL_CERT_DIR");
  return network;
}

// Everything a prepared easy handle points into, alive until its transfer ends.
struct EasyState {
  const Request* request = nullptr;
  Result<ParsedUrl> url = Error("");
  std::string failure_prefix;
  BodySource source;
  platform::fs::UniqueFd file;
  bool has_body = false;
  bool curl_follows = false;  // libcurl follows the redirects itself
  std::optional<SteadyTime> deadline;
  bool on_engine = false;
  bool ended = false;
  CURLcode rc = CURLE_OK;
  std::string redirect_to;  // a redirect for Send to follow (SameOrigin)
  Easy easy;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  Response response;
  ResponseSink sink{};
  ProgressHook progress{};
};

void EasyStateFree::operator()(EasyState* state) const {
  if (state->on_engine) {
    Engine& engine = Engine::Get();
    curl_multi_remove_handle(engine.multi(), state->easy.get());
    engine.running().erase(state->easy.get());
  }
  delete state;
}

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
  CURLSH* share = Engine::Get().share();
  if (!t.easy) return Error(t.failure_prefix + "cannot start a transfer");
  CURL* h = t.easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_buffer);
  if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CURLU, t.url->handle.get());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (t.url->scheme == "https") {
    // HTTP/2 when the server offers it; a transfer waits for a connection
    // being made to learn whether it can share it rather than open another.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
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
      return Error(t.failure_prefix + "header " +
                   header.name.substr(0, header.name.find_first_of(std::string_view("\r\n\0", 3))) +
                   " holds CR, LF or NUL: not sent");
    }
  }
  if (BreaksHeader(request.user_agent)) {
    return Error(t.failure_prefix + "the user agent holds CR, LF or NUL: not sent");
  }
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
  t.sink = ResponseSink{h, &request, &t.response, &t.failure_prefix, false, std::nullopt};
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
  t.failure_prefix = MethodWord(request.method) + " \"" + ShownURL(request) + "\": ";
  if (t.url->scheme != "http" && t.url->scheme != "https") {
    return Error(t.failure_prefix + "unsupported protocol scheme \"" + t.url->scheme + "\"");
  }
  RequestFailure unsent;
  unsent.kind = RequestFailure::Kind::NotSent;
  if (g_stopped) return Error(t.failure_prefix + "stopped", unsent);
  t.deadline = request.deadline;
  if (t.deadline && *t.deadline <= std::chrono::steady_clock::now()) {
    return Error(t.failure_prefix + "the time limit ran out", unsent);
  }
  if (Status opened = OpenBody(t); !opened) return opened.error();
  if (Status handle = PrepareHandle(t); !handle) return handle.error();
  SetMethod(t);
  if (Status headers = BuildHeaders(t); !headers) return headers.error();
  WireCallbacks(t);
  return prepared;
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

// Why the transfer that ended with `rc` failed, if it did: StopAll, the
// deadline, the body could not be read or the response stored, or libcurl's
// reason (the stall limit told in words).
std::optional<Error> TransferError(const EasyState& t, CURLcode rc) {
  if (t.source.error) return *t.source.error;
  if (t.sink.error) return *t.sink.error;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.sink.skipped)) return std::nullopt;
  std::string reason = t.error_buffer[0] != '\0' ? t.error_buffer : curl_easy_strerror(rc);
  RequestFailure failure = TransportFailure(t.easy.get(), rc, t.response);
  if (t.progress.stopped || (rc == CURLE_ABORTED_BY_CALLBACK && g_stopped)) {
    failure.transient = false;
    return Error(t.failure_prefix + "stopped", failure);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && t.deadline &&
      std::chrono::steady_clock::now() + std::chrono::milliseconds(50) >= *t.deadline) {
    failure.transient = false;
    return Error(t.failure_prefix + "the time limit ran out", failure);
  }
  if (std::optional<std::string> too_large = HeadersTooLarge(rc, reason, t.response)) {
    failure.transient = false;
    return Error(t.failure_prefix + *too_large, failure);
  }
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
    return Error(t.failure_prefix + answered + "a redirect to another origin is not followed");
  }
  return Error(t.failure_prefix + answered + "a redirect of a " + t.request->method +
               " is not followed");
}

// Moves every transfer along once and takes in those that ended.
bool CollectEnded(Engine& engine) {
  int still = 0;
  curl_multi_perform(engine.multi(), &still);
  bool any = false;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(engine.multi(), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;
    curl_multi_remove_handle(engine.multi(), easy);
    auto it = engine.running().find(easy);
    if (it == engine.running().end()) continue;
    it->second->rc = result;
    it->second->ended = true;
    it->second->on_engine = false;
    engine.running().erase(it);
    any = true;
  }
  return any;
}

// StopAll: every transfer on the engine ends, stopped.
void StopRunning(Engine& engine) {
  for (auto& [easy, state] : engine.running()) {
    curl_multi_remove_handle(engine.multi(), easy);
    state->progress.stopped = true;
    state->rc = CURLE_ABORTED_BY_CALLBACK;
    state->ended = true;
    state->on_engine = false;
  }
  engine.running().clear();
}

}  // namespace

Status StartEasy(EasyState& state) {
  Engine& engine = Engine::Get();
  if (engine.multi() == nullptr) return Error(state.failure_prefix + "cannot start a transfer");
  CURLMcode rc = curl_multi_add_handle(engine.multi(), state.easy.get());
  if (rc != CURLM_OK) {
    return Error(state.failure_prefix + "cannot start a transfer: " + curl_multi_strerror(rc));
  }
  state.on_engine = true;
  engine.running()[state.easy.get()] = &state;
  return Ok();
}

bool EasyEnded(const EasyState& state) { return state.ended; }

void DriveEngine(std::chrono::milliseconds timeout) {
  Engine& engine = Engine::Get();
  if (engine.multi() == nullptr) return;
  if (!g_stopped && !CollectEnded(engine) && !engine.running().empty()) {
    curl_waitfd stop{};
    stop.fd = g_stop_read;
    stop.events = CURL_WAIT_POLLIN;
    const int wait_ms = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 1000));
    curl_multi_poll(engine.multi(), &stop, stop.fd >= 0 ? 1 : 0, wait_ms, nullptr);
    if (!g_stopped) CollectEnded(engine);
  }
  if (g_stopped) StopRunning(engine);
}

void LimitConnections(int limit) {
  CURLM* multi = Engine::Get().multi();
  if (multi == nullptr) return;
  const long cap = limit < 1 ? 1L : static_cast<long>(limit);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, cap);
}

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

Result<Response> Send(const Request& request) {
  Multi one;
  if (Status started = one.Start(0, request); !started) return started.error();
  for (;;) {
    std::vector<Multi::Ended> ended = one.Poll(std::chrono::milliseconds(1000));
    if (!ended.empty()) return std::move(ended.front().response);
  }
}

void StopAll() {
  const int saved = errno;
  g_stopped = true;
  const int fd = g_stop_write;
  if (fd >= 0) (void)!::write(fd, "x", 1);
  errno = saved;
}

bool Stopped() { return g_stopped; }

bool SleepUnlessStopped(std::chrono::milliseconds wait) {
  Engine::Get();  // the stop pipe
  const auto until = std::chrono::steady_clock::now() + wait;
  for (int i = 0; i < 1'000'000 && !g_stopped; ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    const int ms = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, 1000));
    pollfd stop{g_stop_read, POLLIN, 0};
    if (stop.fd >= 0) {
      (void)::poll(&stop, 1, ms);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
  }
  return !g_stopped;
}

}  // namespace platform::http
