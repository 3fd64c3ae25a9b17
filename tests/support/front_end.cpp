/*
 * Makes a throwaway CA and server certificate by running openssl three times, and runs nginx as a
 * child process on a configuration built from them. The nginx constructor picks a port, writes the
 * configuration, forks, and then polls the port until it accepts, so a constructed object is ready
 * for requests. Everything written goes into scratch directories, and the log readers parse files
 * from there. The child's pid_ is what Freeze, Thaw and Stop act on; it is -1 once the child has
 * been reaped.
 */
#include "tests/support/front_end.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace testsupport {
namespace {

// Probes by connecting and closing at once, with no TLS handshake; on loopback a port nobody
// listens on refuses immediately, so the caller can poll with it.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

TestCertificates::TestCertificates() {
  const std::string d = dir_.path();
  dir_.Write("server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  // The order matters, as each step reads files of the earlier ones: the self-signed CA, then the
  // server's key and signing request, then the certificate signed by the CA with the extensions
  // from server.ext.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj",
       "/CN=Front End Test CA"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"},
  };
  RunOptions options;
  // HOME and RANDFILE point into the scratch directory, so that openssl's random-state file does
  // not land in the user's home.
  options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", d}, {"RANDFILE", d + "/.rnd"}};
  options.cwd = d;
  options.timeout_seconds = 60;
  for (const auto& args : steps) {
    RunResult r = Run("/usr/bin/openssl", args, options);
    if (r.status != 0) throw std::runtime_error("openssl " + args[0] + ": " + r.err);
  }
}

std::string NginxBin() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

NginxFrontEnd::NginxFrontEnd(const std::string& upstream, const TestCertificates& certs,
                             Options options) {
  const std::string bin = NginxBin();
  if (bin.empty()) throw std::runtime_error("nginx is not installed");
  const std::string d = dir_.path();
  // nginx creates the last directory of a temporary path but not its parents, so temp must exist
  // beforehand.
  std::filesystem::create_directories(d + "/temp");
  std::filesystem::create_directories(d + "/logs");
  // A free port: taken, then let go for nginx (nothing else on loopback
  // takes it in between in practice; a clash shows as a failed start).
  int listen_fd = ListenOnLoopback(port_);
  close(listen_fd);
  std::ostringstream conf;
  // One process, so that a signal to it (Freeze) reaches the whole front end.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "pid " << d << "/nginx.pid;\n"
       << "error_log " << d << "/logs/error.log warn;\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << "  log_format conn '$connection $server_protocol $request_method $uri';\n"
       << "  access_log " << d << "/logs/access.log conn;\n"
       << "  client_body_temp_path " << d << "/temp/body;\n"
       << "  proxy_temp_path " << d << "/temp/proxy;\n"
       << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
       << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
       << "  scgi_temp_path " << d << "/temp/scgi;\n"
       << "  client_max_body_size 0;\n"
       << "  upstream service { server " << upstream.substr(upstream.find("//") + 2)
       << "; keepalive 16; }\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << " ssl" << (options.http2 ? " http2" : "") << ";\n"
       << "    ssl_certificate " << certs.cert() << ";\n"
       << "    ssl_certificate_key " << certs.key() << ";\n"
       << "    location / {\n"
       << "      proxy_pass http://service;\n"
       << "      proxy_http_version 1.1;\n"
       << "      proxy_set_header Connection \"\";\n"
       << "      proxy_set_header Host $http_host;\n"
       << "      proxy_buffering off;\n"
       << "      proxy_request_buffering off;\n"
       << "      proxy_read_timeout 600s;\n"
       << "    }\n"
       << options.extra_server << "  }\n"
       << "}\n";
  const std::string conf_path = dir_.Write("nginx.conf", conf.str());

  // The -e option sends errors met before the configuration is read to the same log, so ErrorLog
  // can show why a start failed.
  std::vector<std::string> args = {bin, "-p", d, "-e", d + "/logs/error.log", "-c", conf_path};
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no front end outlives a crashed test
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Not exit, which would run the parent's exit handlers and flush its copied buffers in the
    // child.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Accepts(port_)) {
    int status = 0;
    // Catches an nginx that quit, for instance over a bad directive or a taken port, without
    // waiting for the deadline. This call has reaped it, so pid_ is cleared to keep a later signal
    // from hitting a reused pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("nginx did not start: " + ErrorLog());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run after a throw from here, so the child is ended first.
      Stop();
      throw std::runtime_error("nginx did not listen: " + ErrorLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NginxFrontEnd::~NginxFrontEnd() { Stop(); }

std::string NginxFrontEnd::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Gives an empty string when nginx has not created the log yet.
std::string NginxFrontEnd::ErrorLog() const {
  std::ifstream in(dir_.path() + "/logs/error.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> NginxFrontEnd::AccessLog() const {
  std::ifstream in(dir_.path() + "/logs/access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void NginxFrontEnd::Freeze() {
  // The guard matters: kill with a pid of -1 would signal every process the user may signal.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void NginxFrontEnd::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void NginxFrontEnd::Stop() {
  if (pid_ <= 0) return;
  // A stopped process does not act on SIGTERM until it is continued, so a frozen nginx is thawed
  // first.
  kill(pid_, SIGCONT);
  EndChild(pid_, SIGTERM);  // fast shutdown
  pid_ = -1;
}

}  // namespace testsupport
