/*
 * Serves scripted answers over raw connections. For each connection the acceptor calls Serve,
 * which loops: ReadWhole gathers one request, its bytes are recorded under the mutex, and the
 * script picks the reply and whether the connection goes on, closes or stalls. Request numbers run
 * across all connections, and stop_ ends the waits.
 */
#include "tests/support/raw_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace testsupport {
namespace {

// Reads one whole request (head, then a Content-Length body); false when the
// peer closed first or the server stops.
bool ReadWhole(int fd, std::string& raw, const std::atomic<bool>& stop) {
  // Each request has 60 s to arrive. The 50 ms poll below lets a stop be noticed soon even when
  // the peer is silent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[65536];
  while (!stop && std::chrono::steady_clock::now() < deadline) {
    size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string lower;
      for (char c : raw.substr(0, end)) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      size_t cl = lower.find("\r\ncontent-length:");
      // 17 is the length of the searched text, line break and colon included, so parsing starts at
      // the value. Without the header the body counts as empty.
      size_t length =
          cl == std::string::npos ? 0 : std::strtoull(lower.c_str() + cl + 17, nullptr, 10);
      // With the head ending at 100 and a length of 5, the request is whole at 109 bytes.
      if (raw.size() >= end + 4 + length) return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    raw.append(buf, static_cast<size_t>(n));
  }
  return false;
}

}  // namespace

ThreadedRawServer::ThreadedRawServer(Script script)
    : script_(std::move(script)), acceptor_([this](int fd, int n) { Serve(fd, n); }) {}

// Set before the members go, so that connection threads leave their loops when acceptor_,
// destroyed first, ends them.
ThreadedRawServer::~ThreadedRawServer() { stop_ = true; }

std::string ThreadedRawServer::url() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.port());
}

std::vector<std::string> ThreadedRawServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ThreadedRawServer::Serve(int fd, int connection) {
  for (int i = 0; i < 1000 && !stop_; ++i) {
    std::string raw;
    if (!ReadWhole(fd, raw, stop_)) break;
    int index = 0;
    {
      // Number and entry are taken under one lock, so request `index` is found at that position in
      // requests().
      std::lock_guard<std::mutex> lock(mu_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(raw);
    }
    // Called without the lock, so the script may itself call requests(), but it can run on several
    // threads at once and must guard its own state.
    RawReply reply = script_(raw, index, connection);
    // MSG_NOSIGNAL turns a client that has gone into an error here instead of a SIGPIPE for the
    // test process.
    if (send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL) < 0) break;
    if (reply.then == RawReply::Then::Close) break;
    if (reply.then == RawReply::Then::Stall) {
      // Until the client gives up or the server stops.
      char sink[4096];
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (recv(fd, sink, sizeof sink, 0) <= 0) break;
      }
      break;
    }
  }
  shutdown(fd, SHUT_WR);
}

}  // namespace testsupport
