// How a request reaches its server: the proxy and the trusted roots from
// the environment, HTTP/2 over https and the engine's multiplexing, the
// connection limit, and which transport failures may pass when the request
// is made again.
#include <curl/curl.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/http/easy_state.h"

namespace platform::http {
namespace {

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

}  // namespace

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

void SetProtocol(CURL* easy, const ParsedUrl& url) {
  if (url.scheme == "https") {
    // HTTP/2 when the server offers it; a transfer waits for a connection
    // being made to learn whether it can share it rather than open another.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
}

void SetMultiplexing(CURLM* multi) {
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, 100L);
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

}  // namespace platform::http
