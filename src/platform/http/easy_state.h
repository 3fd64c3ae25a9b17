// Inside the HTTP layer: what a prepared easy handle points into
// (EasyState), the engine that carries every transfer, and what the layer's
// sources share of them. engine.cpp runs the engine and its wait;
// request.cpp sets a request up on an easy handle, with the callbacks that
// take in its answer; connection.cpp says how a request reaches its server
// (proxies, trust, HTTP/2 and its multiplexing, which failures may pass);
// errors.cpp says what an ended transfer came to. Includes curl, so only
// this layer includes it.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/fs/fs.h"
#include "platform/http/client.h"
#include "platform/http/easy.h"
#include "platform/http/internal.h"

namespace platform::http {

// An easy handle goes back to the engine's spares when its request is done.
struct EasyFree {
  void operator()(CURL* h) const;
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

// curl's global state, the share of TLS sessions and DNS answers, and the
// one multi handle that carries every transfer, for the life of the
// process. Its connection cache is the only one: Send and the many-at-once
// transfers reuse each other's connections and share HTTP/2 ones.
class Engine {
 public:
  static Engine& Get();
  CURLSH* share() const { return share_; }
  CURLM* multi() const { return multi_; }
  std::map<CURL*, EasyState*>& running() { return running_; }
  // An easy handle as new: a spare one, reset, or else a new one (null when
  // libcurl has no memory for it).
  Easy TakeEasy();
  // Resets `easy` and keeps it for the next request (up to the most
  // requests that go at once), else frees it. A handle set up anew costs
  // libcurl several allocations, a transfer buffer among them, and some
  // thousand instructions, for each of thousands of requests of a fan-out.
  void GiveBack(CURL* easy);
  // At most `limit` connections at a time (to one host, and in all); 0 for
  // no limit.
  void Limit(int limit);

 private:
  Engine();
  ~Engine();
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void Unlock(CURL*, curl_lock_data data, void* user);
  static size_t Index(curl_lock_data data);

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  CURLM* multi_ = nullptr;
  std::map<CURL*, EasyState*> running_;
  std::mutex spare_mu_;
  std::vector<CURL*> spare_;
  int limit_ = 0;
  std::array<std::mutex, kLocks> locks_;
};

// Where the answer of a transfer goes (request.cpp's callbacks).
struct ResponseSink {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  bool skipped = false;
  std::optional<Error> error;
};

// Reports progress, watches for a stall (once connected, new or reused, no
// byte moved either way for `stall_seconds` stops the transfer) and stops
// the transfer at a stop request (platform/stop).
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

// Everything a prepared easy handle points into, alive until its transfer ends.
struct EasyState {
  const Request* request = nullptr;
  Result<ParsedUrl> url = Error("");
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

// "Get", "Post": how transport errors name the method.
std::string MethodWord(std::string_view method);
// `Get "<shown url>": `, which every error of the request starts with. Made
// only when an error is, since masking the URL costs more than the rest of
// a request's set-up in this layer.
std::string FailurePrefix(const Request& request);

// The proxy the request goes through (none to a loopback host), and the
// certificate authorities it trusts.
void SetProxy(CURL* easy, const ParsedUrl& url, const NetworkSettings& network);
void SetTrust(CURL* easy, const NetworkSettings& network);
// The HTTP version a request asks for: HTTP/2 over https when offered.
void SetProtocol(CURL* easy, const ParsedUrl& url);
// The engine's multiplexing: HTTP/2 streams share a connection.
void SetMultiplexing(CURLM* multi);
// What a failed transfer came to: whether any byte of the request left, and
// whether the failure may pass when the request is made again.
RequestFailure TransportFailure(CURL* easy, CURLcode rc, const Response& response);

}  // namespace platform::http
