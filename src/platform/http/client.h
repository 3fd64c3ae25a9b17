// The program's HTTP client, over libcurl (this layer is the only code that
// includes curl). Every transfer of the process, one at a time (Send) or
// many at once (multi.h), runs on one libcurl multi handle, whose connection
// cache serves them all: calls to one host reuse one connection, and over
// HTTP/2 many transfers share it, multiplexed.
//
// Every request: HTTP/2 over https when the server offers it, else
// HTTP/1.1; http and https only (also on redirects); a GET or HEAD follows
// redirects, at most 10, the status tested on the final response; any other
// method follows none (the redirect fails it, never turning it into a GET);
// an Authorization header never sent to another scheme, host or port; a
// request other than GET or HEAD goes out on a new connection (so that a
// connection dying under it is never a reason to send it again); a header
// value holding CR, LF or NUL is refused before anything is sent; server
// certificates verified against the system roots, or the request's own
// (NetworkSettings); proxies as the request's NetworkSettings say (loopback
// hosts never proxied); connect time-out 30 s, no overall time-out, an
// optional stall limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace platform::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
// Headers in the order they go on the wire (after the client's own Host,
// User-Agent and Accept).
using Headers = std::vector<Header>;

// One file sent as the only part of a multipart/form-data body, streamed
// from disk while sending. The part carries `Content-Disposition: form-data;
// name="<field>"; filename="<base name of path>"` (backslash and double quote
// escaped by a backslash) and `Content-Type: application/octet-stream`.
struct FilePart {
  std::string field_name;
  std::string path;
  std::string boundary;  // NewBoundary()
};

// A fresh random multipart boundary (60 hex digits).
std::string NewBoundary();
// "multipart/form-data; boundary=<boundary>": the request's Content-Type for
// a FilePart, which the caller sets among its headers.
std::string MultipartContentType(std::string_view boundary);

struct BasicAuth {
  std::string user;
  Secret password;
};

// How much of a non-200 answer's body is kept (ReadBody::OnlyOn200).
inline constexpr size_t kErrorBodyLimit = 4096;

enum class ReadBody {
  Always,
  // Any other final status: at most the first kErrorBodyLimit bytes are
  // read, into Response::body (never to `response_fd`), and the rest is not.
  OnlyOn200,
};

// How much of an answer read into memory is kept before the transfer fails.
inline constexpr size_t kMemoryBodyLimit = size_t{64} << 20;

enum class Redirects {
  // GET and HEAD follow redirects; other methods follow none.
  Follow,
  // Redirects followed, any method, keeping method and body, only within
  // the request's own scheme, host and port; one to another origin fails the
  // request, naming where it pointed.
  SameOrigin,
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Proxies and trusted roots, read from the environment once per run
// (FromEnvironment) and carried by every request. Empty fields: no proxy,
// the system roots.
struct NetworkSettings {
  std::string https_proxy;  // for https URLs
  std::string http_proxy;   // for http URLs
  std::string no_proxy;     // hosts a proxy is not used for (libcurl's list)
  std::string ca_file;      // trusted roots, one PEM file
  std::string ca_dir;       // trusted roots, a hashed directory

  // HTTPS_PROXY, HTTP_PROXY, NO_PROXY (upper case first, then lower), with
  // HTTP_PROXY ignored when REQUEST_METHOD is set (a CGI request may set it
  // from a client's "Proxy:" header); SSL_CERT_FILE and SSL_CERT_DIR.
  static NetworkSettings FromEnvironment();
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;                   // sent when `file_part` is empty
  std::optional<FilePart> file_part;  // replaces `body`
  std::optional<BasicAuth> basic_auth;
  std::string user_agent;  // empty: no User-Agent header
  // >= 0: the response body is written to this descriptor instead of memory.
  int response_fd = -1;
  ReadBody read_body = ReadBody::Always;
  // > 0: the transfer fails when no byte has moved either way for this many
  // seconds (a transient failure).
  int stall_seconds = 0;
  // When set, called during the transfer with the bytes of the request body
  // sent so far (or, for a request without a body, of the response body
  // received) and their total (0 while unknown).
  std::function<void(uint64_t done, uint64_t total)> on_progress;
  Redirects redirects = Redirects::Follow;
  // When set, the transfer fails at this time (not a transient failure), and
  // one started later fails before sending.
  std::optional<SteadyTime> deadline;
  // The URL's query and fragment are a credential (a presigned URL's
  // signature): no error or trace shows them (ShownURL).
  bool secret_query = false;
  NetworkSettings network;
};

struct Response {
  int status_code = 0;
  std::string status_line;  // code, blank, reason phrase as the server sent them
  Headers headers;          // of the final response
  std::string body;         // empty when streamed to a descriptor
  bool body_cut = false;    // a non-200 answer's body went past kErrorBodyLimit
  std::string url;          // of the final response (after redirects)
  int attempts = 1;         // how many times the request was sent (a retry policy's count)
};

// Sends the request. Fails (no response) when the URL does not parse, its
// scheme is not http or https, the file part cannot be opened or read,
// nothing could be exchanged with the server (connection, TLS, too many
// redirects, a body cut short, the stall limit, the deadline, the
// process's stop request of platform/stop/stop.h), a
// redirect is not followed (Redirects), a header value is unsafe, or the
// response body cannot be stored (an answer in memory past
// kMemoryBodyLimit). Any status is a response, not an error. Transport failures
// read `<Method> "<url>": <reason>` and carry a RequestFailure (NotSent when
// no byte of the request left); the other failures carry none.
Result<Response> Send(const Request& request);

// At most `limit` (>= 1) connections open at a time, to one host and in
// all, for every transfer of the process (requests past what they carry wait
// their turn inside the transfer): a setting of the run, given once before
// its first transfer. Until then there is no limit.
void LimitConnections(int limit);

// Whether two absolute URLs name the same scheme, host and port (the origin
// to which a request's Authorization header is sent).
bool SameOrigin(const std::string& a, const std::string& b);

}  // namespace platform::http
