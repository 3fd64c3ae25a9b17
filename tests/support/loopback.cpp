/*
 * Provides loopback servers at three levels of control and an isolated environment for running the
 * command-line program. LoopbackServer routes through httplib and records each request a route
 * matches; ScriptedServer sends the same bytes to each connection; RawCaptureServer keeps raw
 * requests and lets a script choose each reply and what follows it. Each runs on a background
 * thread that its destructor stops and joins, and the recorded requests are guarded by a mutex, so
 * tests can read them while the server runs. CliEnv gives the program its own home, temporary and
 * working directories.
 */
#include "tests/support/loopback.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

// A missing header and one with an empty value look the same to the caller.
std::string RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

LoopbackServer::LoopbackServer() {
  // Idle keep-alive connections would otherwise hold stop() for seconds.
  server_.set_keep_alive_timeout(1);
  // Bound here rather than in Start, so url() can already be used while handlers are being
  // registered.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

LoopbackServer::~LoopbackServer() {
  server_.stop();
  // Not joinable when Start was never called.
  if (thread_.joinable()) thread_.join();
}

// Wraps a handler so that the request is stored before the handler runs: a test that has its
// response will find the request recorded. The lock is released before the call, so a handler may
// itself use requests() without deadlock.
LoopbackServer::Handler LoopbackServer::Recording(Handler handler) {
  return [this, handler](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = req.body;
    if (req.is_multipart_form_data()) {
      // httplib consumed the body into files; keep what tests poll of.
      for (const auto& [name, file] : req.files) {
        // A part "doc" with file a.txt holding "hi" is added as "--part doc filename=a.txt", then
        // "hi" on the next line.
        r.body += "--part " + name + " filename=" + file.filename + "\n" + file.content + "\n";
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(r));
    }
    handler(req, res);
  };
}

void LoopbackServer::Get(const std::string& p, Handler h) { server_.Get(p, Recording(h)); }
void LoopbackServer::Post(const std::string& p, Handler h) { server_.Post(p, Recording(h)); }
void LoopbackServer::Put(const std::string& p, Handler h) { server_.Put(p, Recording(h)); }
void LoopbackServer::Delete(const std::string& p, Handler h) { server_.Delete(p, Recording(h)); }

void LoopbackServer::Start() {
  // listen_after_bind blocks while serving, so it gets a thread, and the loop below allows it 5
  // seconds (500 waits of 10 ms) to come up.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!server_.is_running()) throw std::runtime_error("loopback server did not start");
}

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  // The copy is made under the lock, so the caller can walk it while new requests arrive.
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void LoopbackServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

namespace {

// Reads one whole request (headers, then a Content-Length or chunked body).
// Returns false when the peer closed before a request arrived.
bool ReadRequest(int fd, std::string& raw) {
  // After each read the collected bytes are checked again for a complete request. Bytes past the
  // end of the body stay in raw, so a client has to wait for the reply before it sends its next
  // request. The deadline is looked at between reads only; a silent client is bounded by the
  // socket's receive timeout.
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t header_end = std::string::npos;
  while (std::chrono::steady_clock::now() < deadline) {
    if (header_end == std::string::npos) header_end = raw.find("\r\n\r\n");
    if (header_end != std::string::npos) {
      std::string head = raw.substr(0, header_end);
      std::string lower;
      for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t body_start = header_end + 4;
      auto cl = lower.find("\r\ncontent-length:");
      if (cl != std::string::npos) {
        // 17 is the length of the searched text, line break included. Lowercasing keeps offsets,
        // so the position found in lower also fits head, and strtoull skips the space before the
        // number. With "Content-Length: 12" the request is complete once 12 bytes follow the blank
        // line.
        size_t len = std::strtoull(head.c_str() + cl + 17, nullptr, 10);
        if (raw.size() >= body_start + len) return true;
      } else if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
        // Starts 2 bytes back, at the line break that ends the headers, so an empty body, whose
        // last chunk comes first, is matched too.
        if (raw.find("\r\n0\r\n\r\n", body_start - 2) != std::string::npos) return true;
      } else {
        return true;
      }
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    raw.append(buf, static_cast<size_t>(n));
  }
  return false;
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname then reports through the
// argument. The caller owns the returned descriptor and must close it.
int ListenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 16) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

ScriptedServer::ScriptedServer(std::string reply, After after)
    : reply_(std::move(reply)), after_(after) {
  listen_fd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  // Once the thread is joined nothing else touches held_, which is why it needs no lock. The
  // thread sees the flag after a poll of at most 50 ms, or once it is done with its current
  // client.
  thread_.join();
  for (int fd : held_) close(fd);
  close(listen_fd_);
}

std::string ScriptedServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedServer::Serve() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Bounds each read to 5 seconds, as connections are served one at a time and a silent client
    // would block the rest.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    // Reads up to the blank line after the headers, or about 1 MiB; a body is not waited for.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20)) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // Counts connections served, even one that closed or timed out before its headers were
    // complete.
    ++requests_;
    if (!reply_.empty()) send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    if (after_ == After::kHold) {
      // Left open with nothing more sent, until the destructor closes it.
      held_.push_back(fd);
    } else {
      close(fd);
    }
  }
}

// Adapts a responder that sees only the request's bytes to the script form, dropping the request's
// number.
RawCaptureServer::RawCaptureServer(Responder respond)
    : RawCaptureServer(Script([respond = std::move(respond)](const std::string& raw, int) {
        return RawReply{respond(raw)};
      })) {}

RawCaptureServer::RawCaptureServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Serve(); });
}

RawCaptureServer::~RawCaptureServer() {
  {
    // The flag and the client's descriptor change under one lock: either Serve has published its
    // connection and it is shut down here, or Serve finds the flag set right after accepting.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // A client that keeps its connection open must not hold the server up.
    if (client_fd_ >= 0) shutdown(client_fd_, SHUT_RDWR);
  }
  // On Linux this wakes a thread blocked in accept4, which closing the descriptor alone would not
  // do.
  shutdown(listen_fd_, SHUT_RDWR);
  close(listen_fd_);
  if (thread_.joinable()) thread_.join();
}

void RawCaptureServer::Serve() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        close(fd);
        return;
      }
      client_fd_ = fd;
    }
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // One connection may carry several requests (keep-alive).
    for (int i = 0; i < 1000; ++i) {
      // Fresh for each request, so one entry does not carry the bytes of the one before.
      std::string raw;
      if (!ReadRequest(fd, raw)) break;
      int index = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Numbers requests from 0 across all connections, and matches the entry's position in
        // requests_ until that is copied out.
        index = static_cast<int>(requests_.size());
        requests_.push_back(raw);
      }
      // Called without the lock, so a script may call requests().
      RawReply reply = script_(raw, index);
      // MSG_NOSIGNAL turns a client that has gone into an error here; a SIGPIPE would end the
      // whole test process.
      if (send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL) < 0) break;
      if (reply.then == RawReply::Then::Close) break;
      if (reply.then == RawReply::Then::Stall) {
        // Until the client gives up (or the server stops): at most 30 s.
        char sink[4096];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared before the close and under the lock, so the destructor cannot shut down a number
    // that has since been given to another file.
    client_fd_ = -1;
    close(fd);
    if (stopping_) return;
  }
}

std::string RawCaptureServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawCaptureServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

CliEnv::CliEnv() = default;

void CliEnv::WriteConfig(const std::string& yaml) const { home_.Write(".nimb/vedorez.yml", yaml); }

void CliEnv::WriteStandardConfig(const std::string& provider_url, const std::string& base_url,
                                 const std::string& client_id, const std::string& client_secret,
                                 const std::string& level) const {
  WriteConfig("auth:\n  provider_url: " + provider_url + "\n  base_url: " + base_url +
              "\n  client_id: " + client_id + "\n  client_secret: " + client_secret +
              "\nlogger:\n  level: " + level + "\n");
}

std::map<std::string, std::string> CliEnv::Env() const {
  const char* path = std::getenv("PATH");
  // HOME and TMPDIR lead into scratch directories, so a run neither reads the user's own
  // configuration nor leaves files in the shared temporary directory.
  return {{"HOME", home_.path()},
          {"TMPDIR", tmp_.path()},
          {"PATH", path != nullptr ? path : "/usr/bin:/bin"}};
}

RunResult CliEnv::Vedorez(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extra_env) const {
  return VedorezInterrupted(args, nullptr, extra_env);
}

RunResult CliEnv::VedorezInterrupted(const std::vector<std::string>& args,
                                     const std::function<bool()>& when,
                                     const std::map<std::string, std::string>& extra_env) const {
  RunOptions options;
  options.env = Env();
  // Applied after the base environment, so a test can replace HOME, TMPDIR or PATH as well as add
  // variables.
  for (const auto& [k, v] : extra_env) options.env[k] = v;
  options.cwd = work_.path();
  options.interrupt_when = when;
  return Run(VedorezBin(), args, options);
}

std::vector<std::string> CliEnv::TmpEntries() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path(), ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

std::vector<std::string> CliEnv::TmpLeft(const std::string& cache_name) const {
  std::vector<std::string> left;
  for (const std::string& name : TmpEntries()) {
    // For a cache named "c", both "c" and "c.lock" are expected and left out.
    if (name != cache_name && name != cache_name + ".lock") left.push_back(name);
  }
  // Directory order is unspecified; sorting lets tests compare the list with a fixed one.
  std::sort(left.begin(), left.end());
  return left;
}

}  // namespace testsupport
