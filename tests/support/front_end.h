// An HTTPS front end for end-to-end tests: a private CA and a certificate for
// 127.0.0.1 made by the openssl command, and an nginx of the test's own
// (configuration, pid, logs and temporary files in a scratch directory; no
// system service, no root needed) terminating TLS, HTTP/2 on, in front of a
// loopback service. Stopped on destruction.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

// A CA and a server certificate for 127.0.0.1 and localhost signed by it.
// Throws when the openssl command fails.
class TestCertificates {
 public:
  TestCertificates();
  std::string ca() const { return dir_.path() + "/ca.pem"; }  // for SSL_CERT_FILE
  std::string cert() const { return dir_.path() + "/server.pem"; }
  std::string key() const { return dir_.path() + "/server.key"; }

 private:
  ScratchDir dir_;
};

// The nginx binary, or "" when it is not installed.
std::string NginxBin();

class NginxFrontEnd {
 public:
  struct Options {
    bool http2 = true;
    std::string extra_server;  // more directives for the server block
  };
  // Proxies https://127.0.0.1:<port>/ to `upstream` ("http://127.0.0.1:N").
  // Throws when nginx does not start.
  NginxFrontEnd(const std::string& upstream, const TestCertificates& certs, Options options);
  NginxFrontEnd(const std::string& upstream, const TestCertificates& certs)
      : NginxFrontEnd(upstream, certs, Options{}) {}
  ~NginxFrontEnd();
  NginxFrontEnd(const NginxFrontEnd&) = delete;
  NginxFrontEnd& operator=(const NginxFrontEnd&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "https://127.0.0.1:<port>"
  std::string ErrorLog() const;
  // One line per request answered: "<connection number> <protocol> <method>
  // <path>", in the order they ended.
  std::vector<std::string> AccessLog() const;
  // Freezes the front end (SIGSTOP; it runs as one process): connections are
  // accepted by the kernel, and nothing is answered until Thaw.
  void Freeze();
  void Thaw();

 private:
  void Stop();
  ScratchDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
