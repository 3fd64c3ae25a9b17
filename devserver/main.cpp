// nimb-devserver: a local Nimb service (token endpoint and REST operations)
// for development, the tour and end-to-end tests. Of the program's own code
// it uses only platform/. Connections wait for a whole request head before a
// worker takes them (heads.h), the operations are one table (routes.h), and
// the state on disk is safe for concurrent requests (store.h).
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/files.h"
#include "devserver/flows.h"
#include "devserver/heads.h"
#include "devserver/options.h"
#include "devserver/routes.h"
#include "devserver/store.h"
#include "devserver/tokens.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "nimb-devserver: " << message << "\n";
  return 2;
}

std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env_secret = std::getenv("NIMB_DEVSERVER_CLIENT_SECRET");
  auto options = devserver::ParseOptions(std::vector<std::string>(argv + 1, argv + argc),
                                         env_secret != nullptr ? env_secret : "");
  if (!options) return Fail(options.error().message() + "\n\n" + devserver::Usage());
  if (options->help) {
    std::cout << devserver::Usage();
    return 0;
  }
  if (!devserver::IsSafeName(options->UserId())) {
    return Fail("the user ID \"" + options->UserId() + "\" cannot name a directory");
  }
  auto store = devserver::Store::Open(options->data_dir);
  if (!store) return Fail(store.error().message());
  devserver::Flows flows(*store, options->run_seconds);
  devserver::TokenStore tokens(store->TokensDir(), options->token_ttl);
  devserver::Service service(*options, *store, flows, tokens);

  // SIGINT and SIGTERM are taken with sigwait by the main thread, which then
  // stops the server, so the process ends through the normal way out of main.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Answers held for --latency-ms wake from a timed sleep: without the
  // kernel's default leeway of 50 microseconds (threads inherit it), each
  // leaves when due rather than up to that much later.
  if (options->latency_ms > 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  // A connection gets a worker only once its request head is whole, and a
  // head, a pause and an idle connection are each bounded, so slow or idle
  // clients cannot hold the workers that others need.
  devserver::HeadLimits limits;
  limits.head = std::chrono::seconds(options->head_timeout);
  limits.pause = std::chrono::seconds(options->read_timeout);
  limits.idle = std::chrono::seconds(options->idle_timeout);
  limits.workers = static_cast<size_t>(options->workers);
  devserver::HeadFirstServer server(limits);
  int listen_fd = -1;
  server.set_socket_options([&listen_fd](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd = sock;  // the socket being bound: the library makes no other before listening
  });
  service.Register(server);
  int port = options->port == 0
                 ? server.bind_to_any_port(options->listen)
                 : (server.bind_to_port(options->listen, options->port) ? options->port : -1);
  if (port <= 0) {
    return Fail("cannot listen on " + options->listen + ":" + std::to_string(options->port));
  }
  // The library listens with a backlog of five connections; past that, a burst
  // of clients would wait for the kernel's connection retries (a second and more).
  if (listen_fd >= 0) ::listen(listen_fd, SOMAXCONN);

  std::atomic<bool> ended{false};
  bool clean = false;
  std::thread listener([&] {
    clean = server.listen_after_bind();
    ended = true;
  });
  // stop() is only heard once the server runs: wait for that before telling
  // anyone that it is ready.
  for (int i = 0; i < 500 && !server.is_running() && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (server.is_running()) {
    std::printf("listening on http://%s:%d\n", UrlHost(options->listen).c_str(), port);
    std::fflush(stdout);
  }
  const timespec tick{0, 200 * 1000 * 1000};
  while (!ended) {
    if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
  }
  for (int i = 0; i < 1000 && !ended; ++i) {
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) std::_Exit(1);  // the listener never heard the stop
  listener.join();
  return clean ? 0 : 1;
}
