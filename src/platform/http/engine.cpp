// The engine: one multi handle that carries every transfer of the process,
// driven by whoever waits for one. Its wait also watches the process's stop
// request (platform/stop), which ends every transfer on it.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/http/easy_state.h"
#include "platform/stop/stop.h"

namespace platform::http {
namespace {

// LimitConnections' limit, 0 for libcurl's (none); taken up by the engine at
// the next transfer it starts.
std::atomic<int> connection_limit{0};

// Spare easy handles kept: as many as the most requests in flight.
constexpr size_t kSpareHandles = 128;

}  // namespace

Engine& Engine::Get() {
  static Engine engine;
  return engine;
}

Engine::Engine() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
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
  // The spares use the share, which cannot go while they hold it.
  for (CURL* easy : spare_) curl_easy_cleanup(easy);
  // Transfers still on the handle belong to states that outlive nothing.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (share_ != nullptr) curl_share_cleanup(share_);
  curl_global_cleanup();
}

Easy Engine::TakeEasy() {
  {
    std::lock_guard<std::mutex> lock(spare_mu_);
    if (!spare_.empty()) {
      CURL* easy = spare_.back();
      spare_.pop_back();
      return Easy(easy);
    }
  }
  return Easy(curl_easy_init());
}

void Engine::GiveBack(CURL* easy) {
  curl_easy_reset(easy);
  {
    std::lock_guard<std::mutex> lock(spare_mu_);
    if (spare_.size() < kSpareHandles) {
      spare_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void EasyFree::operator()(CURL* h) const { Engine::Get().GiveBack(h); }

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

// A stop request: every transfer on the engine ends, stopped.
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
  if (engine.multi() == nullptr) {
    return Error(FailurePrefix(*state.request) + "cannot start a transfer");
  }
  engine.Limit(connection_limit.load());
  CURLMcode rc = curl_multi_add_handle(engine.multi(), state.easy.get());
  if (rc != CURLM_OK) {
    return Error(FailurePrefix(*state.request) +
                 "cannot start a transfer: " + curl_multi_strerror(rc));
  }
  state.on_engine = true;
  engine.running()[state.easy.get()] = &state;
  return Ok();
}

bool EasyEnded(const EasyState& state) { return state.ended; }

void DriveEngine(std::chrono::milliseconds timeout) {
  Engine& engine = Engine::Get();
  if (engine.multi() == nullptr) return;
  if (!stop::StopRequested() && !CollectEnded(engine) && !engine.running().empty()) {
    curl_waitfd stop{};
    stop.fd = stop::StopFd();
    stop.events = CURL_WAIT_POLLIN;
    const int wait_ms = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 1000));
    curl_multi_poll(engine.multi(), &stop, stop.fd >= 0 ? 1 : 0, wait_ms, nullptr);
    if (!stop::StopRequested()) CollectEnded(engine);
  }
  if (stop::StopRequested()) StopRunning(engine);
}

void Engine::Limit(int limit) {
  if (limit == limit_ || multi_ == nullptr) return;
  limit_ = limit;
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(limit));
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limit));
}

void LimitConnections(int limit) { connection_limit.store(std::max(limit, 1)); }

}  // namespace platform::http
