// The engine: one multi handle that carries every transfer of the process,
// driven by whoever waits for one; and the stop of every transfer (StopAll),
// whose self-pipe wakes the engine's wait and the sleeps.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/http/easy_state.h"

namespace platform::http {
namespace {

// The stop of every transfer (StopAll): a flag, and a pipe whose reading
// end the engine's wait watches, so that a signal handler wakes it.
std::atomic<bool> g_stopped{false};
std::atomic<int> g_stop_read{-1};
std::atomic<int> g_stop_write{-1};

}  // namespace

Engine& Engine::Get() {
  static Engine engine;
  return engine;
}

Engine::Engine() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_stop_read = fds[0];
    g_stop_write = fds[1];
    if (g_stopped) (void)!::write(fds[1], "x", 1);
  }
  share_ = curl_share_init();
  if (share_ != nullptr) {
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Engine::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Engine::Unlock);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  multi_ = curl_multi_init();
  if (multi_ != nullptr) SetMultiplexing(multi_);
}

Engine::~Engine() {
  // Transfers still on the handle belong to states that outlive nothing.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (share_ != nullptr) curl_share_cleanup(share_);
  curl_global_cleanup();
}

void Engine::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Engine*>(user)->locks_[Index(data)].lock();
}

void Engine::Unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Engine*>(user)->locks_[Index(data)].unlock();
}

size_t Engine::Index(curl_lock_data data) {
  auto i = static_cast<size_t>(data);
  return i < kLocks ? i : 0;
}

void EasyStateFree::operator()(EasyState* state) const {
  if (state->on_engine) {
    Engine& engine = Engine::Get();
    curl_multi_remove_handle(engine.multi(), state->easy.get());
    engine.running().erase(state->easy.get());
  }
  delete state;
}

namespace {

// Moves every transfer along once and takes in those that ended.
bool CollectEnded(Engine& engine) {
  int still = 0;
  curl_multi_perform(engine.multi(), &still);
  bool any = false;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(engine.multi(), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;
    curl_multi_remove_handle(engine.multi(), easy);
    auto it = engine.running().find(easy);
    if (it == engine.running().end()) continue;
    it->second->rc = result;
    it->second->ended = true;
    it->second->on_engine = false;
    engine.running().erase(it);
    any = true;
  }
  return any;
}

// StopAll: every transfer on the engine ends, stopped.
void StopRunning(Engine& engine) {
  for (auto& [easy, state] : engine.running()) {
    curl_multi_remove_handle(engine.multi(), easy);
    state->progress.stopped = true;
    state->rc = CURLE_ABORTED_BY_CALLBACK;
    state->ended = true;
    state->on_engine = false;
  }
  engine.running().clear();
}

}  // namespace

Status StartEasy(EasyState& state) {
  Engine& engine = Engine::Get();
  if (engine.multi() == nullptr) return Error(state.failure_prefix + "cannot start a transfer");
  CURLMcode rc = curl_multi_add_handle(engine.multi(), state.easy.get());
  if (rc != CURLM_OK) {
    return Error(state.failure_prefix + "cannot start a transfer: " + curl_multi_strerror(rc));
  }
  state.on_engine = true;
  engine.running()[state.easy.get()] = &state;
  return Ok();
}

bool EasyEnded(const EasyState& state) { return state.ended; }

void DriveEngine(std::chrono::milliseconds timeout) {
  Engine& engine = Engine::Get();
  if (engine.multi() == nullptr) return;
  if (!g_stopped && !CollectEnded(engine) && !engine.running().empty()) {
    curl_waitfd stop{};
    stop.fd = g_stop_read;
    stop.events = CURL_WAIT_POLLIN;
    const int wait_ms = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 1000));
    curl_multi_poll(engine.multi(), &stop, stop.fd >= 0 ? 1 : 0, wait_ms, nullptr);
    if (!g_stopped) CollectEnded(engine);
  }
  if (g_stopped) StopRunning(engine);
}

void LimitConnections(int limit) {
  CURLM* multi = Engine::Get().multi();
  if (multi == nullptr) return;
  const long cap = limit < 1 ? 1L : static_cast<long>(limit);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, cap);
}

void StopAll() {
  const int saved = errno;
  g_stopped = true;
  const int fd = g_stop_write;
  if (fd >= 0) (void)!::write(fd, "x", 1);
  errno = saved;
}

bool Stopped() { return g_stopped; }

bool SleepUnlessStopped(std::chrono::milliseconds wait) {
  Engine::Get();  // the stop pipe
  const auto until = std::chrono::steady_clock::now() + wait;
  for (int i = 0; i < 1'000'000 && !g_stopped; ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    const int ms = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, 1000));
    pollfd stop{g_stop_read, POLLIN, 0};
    if (stop.fd >= 0) {
      (void)::poll(&stop, 1, ms);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
  }
  return !g_stopped;
}

}  // namespace platform::http
