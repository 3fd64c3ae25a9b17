// A server that gives a connection a worker only once a whole request head
// has arrived. Until then the connection waits on one watcher thread, where
// it costs a descriptor, not a worker; the watcher drops it when its head
// takes longer than the head limit in all, when it pauses longer than the
// pause limit amid a head, or when it idles longer than the idle limit
// before one. So clients that send a header byte a second cannot hold the
// workers that other requests need.
//
// A worker then serves exactly one request (the head from the watcher, the
// body from the socket, each pause bounded; the answer's small writes sent
// together once it is made) and hands a kept-alive connection back to the
// watcher for its next head. An answer held until a given time
// (HoldAnswerUntil) that fits in one send is handed to the watcher instead,
// which sends it when due: no worker sleeps through the wait, and answers
// due together leave together from one thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

struct HeadLimits {
  std::chrono::seconds head{10};  // from a head's first byte to its end
  std::chrono::seconds pause{2};  // silence amid a request
  std::chrono::seconds idle{2};   // silence before a request
  std::chrono::seconds write{5};  // a send that makes no progress
  size_t workers = 64;            // requests served at once
  size_t max_waiting = 512;       // connections waiting for a head; more are closed
};

// One connection between requests.
struct WaitingConnection {
  int fd = -1;
  std::string pending;  // bytes read that the next request starts with
  size_t served = 0;    // requests answered on it so far
  std::chrono::steady_clock::time_point head_read{};  // its next head came whole
};

// When the watcher had the whole head of the request that this thread is
// serving: the request's arrival, before it waited for a worker. The epoch
// on a thread that serves no request of this server.
std::chrono::steady_clock::time_point HeadReadAt();

// Holds the answer being made on this thread until `when`: none of it
// leaves earlier. False, and nothing held, on a thread that serves no
// request of this server.
bool HoldAnswerUntil(std::chrono::steady_clock::time_point when);

class HeadFirstServer : public httplib::Server {
 public:
  explicit HeadFirstServer(HeadLimits limits);
  ~HeadFirstServer() override;
  HeadFirstServer(const HeadFirstServer&) = delete;
  HeadFirstServer& operator=(const HeadFirstServer&) = delete;

 private:
  class Queue;
  // A held answer, with the connection it goes out on.
  struct DueAnswer {
    WaitingConnection connection;  // for its next request
    std::string bytes;
    std::chrono::steady_clock::time_point due;
    bool close = false;  // the connection ends once the answer is out
  };
  // Called on a worker for every accepted connection: hands it to the watcher.
  bool process_and_close_socket(socket_t sock) override;

  void StartWatching(httplib::TaskQueue& pool);
  void StopWatching();
  void Watch(WaitingConnection connection);
  // From a worker: the watcher sends `answer` when due.
  void SendWhenDue(DueAnswer answer);
  // On the watcher: sends `answer`, or hands what the socket does not take
  // at once to a worker; false when the connection ends.
  bool SendDue(DueAnswer& answer);
  void WatchLoop();
  void Serve(WaitingConnection connection);

  HeadLimits limits_;
  std::mutex mu_;
  std::vector<WaitingConnection> incoming_;
  std::vector<DueAnswer> due_incoming_;
  std::chrono::steady_clock::time_point watcher_wakes_{};  // unless woken earlier
  size_t waiting_ = 0;
  bool watching_ = false;
  httplib::TaskQueue* pool_ = nullptr;
  int wake_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace devserver
