#include "devserver/heads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

namespace devserver {
namespace {

using Clock = std::chrono::steady_clock;

thread_local Clock::time_point head_read_at{};
thread_local bool serving = false;            // a worker of this server, amid a request
thread_local Clock::time_point hold_until{};  // none of the answer leaves before

// A head longer than this is handed over as it is, for the library to refuse.
constexpr size_t kMaxHead = size_t{64} * 1024;
constexpr size_t kReadChunk = 4096;

bool HeadComplete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos ||
         bytes.find("\n\n") != std::string_view::npos;
}

void CloseConnection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Waits until `fd` is ready for `events`, at most `limit`.
bool WaitFor(int fd, short events, std::chrono::seconds limit) {
  pollfd p{fd, events, 0};
  const int ms = static_cast<int>(std::chrono::milliseconds(limit).count());
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Sends as much of it as the socket takes without waiting: how much went,
// or -1 when the peer is gone.
ssize_t SendNow(int fd, const char* ptr, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (!(n < 0 && errno == EINTR)) {
      return -1;
    }
  }
  return static_cast<ssize_t>(sent);
}

// Sends all of it, waiting at most `limit` each time the socket takes
// nothing; false when the peer is gone or stops reading.
bool SendAll(int fd, const char* ptr, size_t size, std::chrono::seconds limit) {
  for (;;) {
    const ssize_t sent = SendNow(fd, ptr, size);
    if (sent < 0) return false;
    ptr += sent;
    size -= static_cast<size_t>(sent);
    if (size == 0) return true;
    if (!WaitFor(fd, POLLOUT, limit)) return false;
  }
}

// A held answer's time has come, or it is sent now on the worker.
void WaitOutHold() {
  if (hold_until == Clock::time_point{}) return;
  std::this_thread::sleep_until(hold_until);
  hold_until = {};
}

void Address(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// The stream of one request: the bytes the watcher read first, then the
// socket, read a chunk at a time (what is left over starts the next request).
// Small writes are gathered and sent together when the answer is done (or
// before the stream next reads, for an interim "100 Continue"): the library
// writes an answer's head and body apart, which would cost two sends and
// two segments, and the receiver two wake-ups, for every answer.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string pending, const HeadLimits& limits)
      : fd_(fd), buffer_(std::move(pending)), limits_(limits) {}

  bool is_readable() const override {
    return at_ < buffer_.size() || (Flush() && WaitFor(fd_, POLLIN, limits_.pause));
  }
  bool is_writable() const override {
    return out_.size() < kGathered || WaitFor(fd_, POLLOUT, limits_.write);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (at_ >= buffer_.size()) {
      buffer_.clear();
      at_ = 0;
      if (!Flush() || !WaitFor(fd_, POLLIN, limits_.pause)) return -1;
      if (size >= kReadChunk) return Receive(ptr, size);
      buffer_.resize(kReadChunk);
      const ssize_t n = Receive(buffer_.data(), kReadChunk);
      buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, buffer_.size() - at_);
    std::memcpy(ptr, buffer_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (out_.size() + size > kGathered && !Flush()) return -1;
    if (size >= kGathered) {
      WaitOutHold();
      return SendAll(fd_, ptr, size, limits_.write) ? static_cast<ssize_t>(size) : -1;
    }
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  // Sends what was gathered (once a hold on it is over); false when the
  // peer is gone or stops reading.
  bool Flush() const {
    if (out_.empty()) return true;
    WaitOutHold();
    const bool sent = SendAll(fd_, out_.data(), out_.size(), limits_.write);
    out_.clear();
    return sent;
  }

  // What was gathered and not sent, taken from the stream.
  std::string TakeGathered() { return std::move(out_); }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
  }
  socket_t socket() const override { return fd_; }

  std::string Leftover() const { return buffer_.substr(at_); }

 private:
  static constexpr size_t kGathered = 16 * 1024;

  ssize_t Receive(char* ptr, size_t size) {
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  int fd_;
  std::string buffer_;
  size_t at_ = 0;
  mutable std::string out_;  // gathered, not yet sent
  const HeadLimits& limits_;
};

}  // namespace

// The library's worker pool, with the watcher started beside it and stopped
// before it, so that the watcher never hands a connection to a pool that is
// gone.
class HeadFirstServer::Queue : public httplib::TaskQueue {
 public:
  Queue(HeadFirstServer& server, size_t workers) : server_(server), pool_(workers) {
    server_.StartWatching(pool_);
  }
  void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
  void shutdown() override {
    server_.StopWatching();
    pool_.shutdown();
  }

 private:
  HeadFirstServer& server_;
  httplib::ThreadPool pool_;
};

HeadFirstServer::HeadFirstServer(HeadLimits limits) : limits_(limits) {
  set_read_timeout(static_cast<time_t>(limits_.pause.count()));
  set_keep_alive_timeout(static_cast<time_t>(limits_.idle.count()));
  new_task_queue = [this] { return new Queue(*this, limits_.workers); };
}

HeadFirstServer::~HeadFirstServer() { StopWatching(); }

bool HeadFirstServer::process_and_close_socket(socket_t sock) {
  Watch(WaitingConnection{sock, {}, 0});
  return true;
}

void HeadFirstServer::StartWatching(httplib::TaskQueue& pool) {
  std::lock_guard<std::mutex> lock(mu_);
  if (watching_) return;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  pool_ = &pool;
  watching_ = true;
  watcher_ = std::thread([this] { WatchLoop(); });
}

void HeadFirstServer::StopWatching() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!watching_) return;
    watching_ = false;
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
  }
  watcher_.join();
  std::lock_guard<std::mutex> lock(mu_);
  for (const WaitingConnection& connection : incoming_) CloseConnection(connection.fd);
  incoming_.clear();
  for (const DueAnswer& answer : due_incoming_) CloseConnection(answer.connection.fd);
  due_incoming_.clear();
  pool_ = nullptr;
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void HeadFirstServer::Watch(WaitingConnection connection) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!watching_ || waiting_ + incoming_.size() >= limits_.max_waiting) {
    CloseConnection(connection.fd);
    return;
  }
  incoming_.push_back(std::move(connection));
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
}

void HeadFirstServer::WatchLoop() {
  struct Entry {
    WaitingConnection connection;
    Clock::time_point since;  // waiting began
    bool started = false;     // some of the head has come
    Clock::time_point first;  // its first byte
    Clock::time_point last;   // its latest byte
  };
  std::vector<Entry> entries;
  std::vector<DueAnswer> due;
  std::vector<pollfd> polled;
  std::vector<char> chunk(kMaxHead);
  for (;;) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!watching_) break;
      for (WaitingConnection& connection : incoming_) {
        // Bytes left over by the last request start this head now.
        const bool started = !connection.pending.empty();
        entries.push_back(Entry{std::move(connection), now, started, now, now});
      }
      incoming_.clear();
      std::move(due_incoming_.begin(), due_incoming_.end(), std::back_inserter(due));
      due_incoming_.clear();
    }

    // Send the held answers whose time has come; their connections wait
    // here for their next heads.
    std::vector<DueAnswer> held;
    for (DueAnswer& answer : due) {
      if (answer.due > now) {
        held.push_back(std::move(answer));
      } else if (SendDue(answer)) {
        // As Watch takes a connection back: past the limit it is closed.
        if (entries.size() >= limits_.max_waiting) {
          CloseConnection(answer.connection.fd);
          continue;
        }
        const bool started = !answer.connection.pending.empty();
        entries.push_back(Entry{std::move(answer.connection), now, started, now, now});
      }
    }
    due = std::move(held);

    // Hand over the whole heads, drop the expired, wait for the rest.
    std::vector<Entry> kept;
    Clock::time_point wake = now + std::chrono::seconds(1);
    for (Entry& entry : entries) {
      const std::string& pending = entry.connection.pending;
      if (HeadComplete(pending) || pending.size() >= kMaxHead) {
        entry.connection.head_read = entry.last;
        std::lock_guard<std::mutex> lock(mu_);
        pool_->enqueue([this, connection = std::move(entry.connection)]() mutable {
          Serve(std::move(connection));
        });
        continue;
      }
      const Clock::time_point deadline =
          entry.started ? std::min(entry.first + limits_.head, entry.last + limits_.pause)
                        : entry.since + limits_.idle;
      if (now >= deadline) {
        CloseConnection(entry.connection.fd);
        continue;
      }
      wake = std::min(wake, deadline);
      kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
    for (const DueAnswer& answer : due) wake = std::min(wake, answer.due);
    {
      std::lock_guard<std::mutex> lock(mu_);
      waiting_ = entries.size();
      // A worker wakes the watcher for an answer due sooner than this.
      watcher_wakes_ = wake;
      if (!due_incoming_.empty()) continue;
    }

    polled.assign(1, pollfd{wake_[0], POLLIN, 0});
    for (const Entry& entry : entries) polled.push_back(pollfd{entry.connection.fd, POLLIN, 0});
    // To the nanosecond: a held answer leaves when due, not at the next
    // millisecond.
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
    const int64_t ns = std::max<int64_t>(wait.count(), 0);
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    if (::ppoll(polled.data(), polled.size(), &timeout, nullptr) < 0) continue;
    if (polled[0].revents != 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    const Clock::time_point read_at = Clock::now();
    std::vector<Entry> open;
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      if (polled[i + 1].revents != 0) {
        std::string& pending = entry.connection.pending;
        const ssize_t n =
            ::recv(entry.connection.fd, chunk.data(), kMaxHead - pending.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          CloseConnection(entry.connection.fd);  // gone before its head was whole
          continue;
        }
        if (n > 0) {
          pending.append(chunk.data(), static_cast<size_t>(n));
          if (!entry.started) entry.first = read_at;
          entry.started = true;
          entry.last = read_at;
        }
      }
      open.push_back(std::move(entry));
    }
    entries = std::move(open);
  }
  for (const Entry& entry : entries) CloseConnection(entry.connection.fd);
  for (const DueAnswer& answer : due) CloseConnection(answer.connection.fd);
  std::lock_guard<std::mutex> lock(mu_);
  waiting_ = 0;
}

void HeadFirstServer::SendWhenDue(DueAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!watching_) {
    CloseConnection(answer.connection.fd);
    return;
  }
  const bool sooner = answer.due < watcher_wakes_;
  due_incoming_.push_back(std::move(answer));
  if (sooner) {
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
  }
}

bool HeadFirstServer::SendDue(DueAnswer& answer) {
  const int fd = answer.connection.fd;
  const ssize_t sent = SendNow(fd, answer.bytes.data(), answer.bytes.size());
  if (sent < 0) {
    CloseConnection(fd);
    return false;
  }
  if (static_cast<size_t>(sent) < answer.bytes.size()) {
    // The peer reads slowly: a worker waits for it, as for any answer.
    answer.bytes.erase(0, static_cast<size_t>(sent));
    std::lock_guard<std::mutex> lock(mu_);
    pool_->enqueue([this, answer = std::move(answer)]() mutable {
      const int fd = answer.connection.fd;
      if (SendAll(fd, answer.bytes.data(), answer.bytes.size(), limits_.write) && !answer.close) {
        Watch(std::move(answer.connection));
      } else {
        CloseConnection(fd);
      }
    });
    return false;
  }
  if (answer.close) {
    CloseConnection(fd);
    return false;
  }
  return true;
}

Clock::time_point HeadReadAt() { return head_read_at; }

bool HoldAnswerUntil(Clock::time_point when) {
  if (!serving) return false;
  hold_until = when;
  return true;
}

void HeadFirstServer::Serve(WaitingConnection connection) {
  ConnectionStream stream(connection.fd, std::move(connection.pending), limits_);
  const bool last = connection.served + 1 >= keep_alive_max_count_;
  bool closed = false;
  head_read_at = connection.head_read;
  serving = true;
  const bool served = process_request(stream, last, closed, nullptr);
  serving = false;
  head_read_at = {};
  const bool ends = !served || closed || last || svr_sock_ == INVALID_SOCKET;
  WaitingConnection next{connection.fd, stream.Leftover(), connection.served + 1};
  // Still held, so nothing of it has left: all of it was gathered. What was
  // gathered goes out even when the answer was cut short on purpose.
  if (const Clock::time_point due = std::exchange(hold_until, {}); due != Clock::time_point{}) {
    SendWhenDue(DueAnswer{std::move(next), stream.TakeGathered(), due, ends});
    return;
  }
  const bool sent = stream.Flush();
  if (!sent || ends) {
    CloseConnection(connection.fd);
    return;
  }
  Watch(std::move(next));
}

}  // namespace devserver
