// A hostile HTTP/2 server on 127.0.0.1 for end-to-end tests: TLS with ALPN
// "h2" under the test certificates, raw frames written by hand, so that a
// stream can be reset, a body cut short, the connection told to go away or
// sent a frame the protocol forbids. Each request (a HEADERS frame from the
// client, numbered 0 first across all connections) gets the fault the
// script names; the request's header block is not decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/acceptor.h"
#include "tests/support/front_end.h"

namespace testsupport {

struct H2Reply {
  enum class Kind {
    Answer,       // 200 and `body`, the stream ended cleanly
    Reset,        // RST_STREAM with `error_code`, nothing answered
    CutBody,      // 200 promising 64 bytes, 8 sent, then RST_STREAM `error_code`
    GoAwayClose,  // GOAWAY naming this stream with `error_code`, then the connection closed
    BadFrame,     // a DATA frame on stream 0: a connection error (PROTOCOL_ERROR)
  };
  Kind kind = Kind::Answer;
  std::string body;
  uint32_t error_code = 2;  // INTERNAL_ERROR
};

class H2Server {
 public:
  using Script = std::function<H2Reply(int index)>;
  H2Server(const TestCertificates& certs, Script script);
  ~H2Server();
  H2Server(const H2Server&) = delete;
  H2Server& operator=(const H2Server&) = delete;

  std::string url() const;  // "https://127.0.0.1:<port>"
  int requests() const { return requests_; }
  int connections() const { return acceptor_->connections(); }

 private:
  void Serve(int fd);

  Script script_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::unique_ptr<Acceptor> acceptor_;  // made once the TLS context is ready
};

}  // namespace testsupport
