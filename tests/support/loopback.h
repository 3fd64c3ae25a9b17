// Loopback servers for end-to-end tests: an httplib server that records what
// it received, and a raw socket server that captures the exact request bytes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // first value or ""
};

// An httplib server on 127.0.0.1 and a free port. Register routes with
// Get/Post/Put/Delete before Start(); each request they receive is recorded
// before its handler runs. server() gives the raw server for anything else
// (requests to routes registered there are not recorded).
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  LoopbackServer();
  ~LoopbackServer();
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void Put(const std::string& pattern, Handler handler);
  void Delete(const std::string& pattern, Handler handler);
  httplib::Server& server() { return server_; }
  void Start();
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;
  void ClearRequests();

 private:
  Handler Recording(Handler handler);
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

// A listening TCP socket on 127.0.0.1 at a free port, which goes to `port`.
// Throws when none can be had.
int ListenOnLoopback(int& port);

// What a scripted server sends for one request, and what it does next.
struct RawReply {
  enum class Then {
    KeepOpen,  // wait for the next request on the connection
    Close,     // close the connection (an empty `bytes`: no answer at all)
    Stall,     // keep the connection open, sending nothing more
  };
  std::string bytes;
  Then then = Then::KeepOpen;
};

// A socket server on 127.0.0.1 that reads each request whole (headers and a
// Content-Length or chunked body), keeps its raw bytes, and answers with the
// response that `respond` gives for it (a complete HTTP/1.1 response text),
// or, when scripted, with the reply for the request's number (0 first).
class RawCaptureServer {
 public:
  using Responder = std::function<std::string(const std::string& raw_request)>;
  using Script = std::function<RawReply(const std::string& raw_request, int index)>;
  explicit RawCaptureServer(Responder respond);
  explicit RawCaptureServer(Script script);
  ~RawCaptureServer();
  int port() const { return port_; }
  std::string url() const;
  std::vector<std::string> requests() const;

 private:
  void Serve();
  Script script_;
  int listen_fd_ = -1;
  int client_fd_ = -1;  // the connection being served, guarded by mu_
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  bool stopping_ = false;
};

// A socket server on 127.0.0.1 that reads each request's head and answers
// with fixed bytes (none when `reply` is empty), then either closes the
// connection or holds it open, idle, until the server is destroyed.
class ScriptedServer {
 public:
  enum class After { kClose, kHold };
  ScriptedServer(std::string reply, After after);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  std::string url() const;
  int requests() const { return requests_; }  // heads read so far

 private:
  void Serve();
  std::string reply_;
  After after_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// The token cache of the standard configuration's client ID.
inline constexpr char kStandardCacheName[] = "vedorez_0123456789";

// A temporary HOME, TMPDIR and working directory for one vedorez run, with a
// configuration file written to HOME/.nimb/vedorez.yml.
class CliEnv {
 public:
  CliEnv();
  // Writes HOME/.nimb/vedorez.yml.
  void WriteConfig(const std::string& yaml) const;
  // A configuration for the given token endpoint and service base URL.
  void WriteStandardConfig(const std::string& provider_url, const std::string& base_url,
                           const std::string& client_id = "test-client-0123456789",
                           const std::string& client_secret = "s3cr3t-value",
                           const std::string& level = "info") const;
  std::map<std::string, std::string> Env() const;  // HOME, TMPDIR, PATH
  RunResult Vedorez(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extra_env = {}) const;
  // The same run, interrupted (SIGINT) once `when` returns true.
  RunResult VedorezInterrupted(const std::vector<std::string>& args,
                               const std::function<bool()>& when,
                               const std::map<std::string, std::string>& extra_env = {}) const;
  const std::string& home() const { return home_.path(); }
  const std::string& tmp() const { return tmp_.path(); }
  const std::string& work() const { return work_.path(); }
  // Names left in TMPDIR (for "nothing left behind" checks).
  std::vector<std::string> TmpEntries() const;
  // The same without the token cache `cache_name` and its lock, sorted.
  std::vector<std::string> TmpLeft(const std::string& cache_name = kStandardCacheName) const;

 private:
  ScratchDir home_;
  ScratchDir tmp_;
  ScratchDir work_;
};

}  // namespace testsupport
