#include "platform/http/multi.h"

#include <map>

#include "platform/http/easy.h"

namespace platform::http {

struct Multi::State {
  CURLM* multi = nullptr;
  std::map<CURL*, std::pair<uint64_t, PreparedEasy>> running;
};

Multi::Multi(int limit) : state_(std::make_unique<State>()) {
  state_->multi = curl_multi_init();
  if (state_->multi == nullptr) return;
  const long cap = limit < 1 ? 1L : static_cast<long>(limit);
  curl_multi_setopt(state_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
  curl_multi_setopt(state_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, cap);
  curl_multi_setopt(state_->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
}

Multi::~Multi() {
  if (state_->multi == nullptr) return;
  for (auto& [easy, entry] : state_->running) curl_multi_remove_handle(state_->multi, easy);
  state_->running.clear();
  curl_multi_cleanup(state_->multi);
}

Status Multi::Start(uint64_t tag, const Request& request) {
  auto prepared = PrepareEasy(request);
  if (!prepared) return prepared.error();
  if (state_->multi == nullptr) return Error("cannot start transfers: out of memory");
  CURL* easy = EasyHandle(**prepared);
  if (request.url.compare(0, 8, "https://") == 0) {
    // HTTP/2 when the server offers it, and then one connection for many.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  }
  CURLMcode rc = curl_multi_add_handle(state_->multi, easy);
  if (rc != CURLM_OK)
    return Error(std::string("cannot start a transfer: ") + curl_multi_strerror(rc));
  state_->running.emplace(easy, std::make_pair(tag, std::move(*prepared)));
  return Ok();
}

size_t Multi::Running() const { return state_->running.size(); }

std::vector<Multi::Ended> Multi::Poll(std::chrono::milliseconds timeout) {
  std::vector<Ended> ended;
  if (state_->multi == nullptr) return ended;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int still = 0;
    curl_multi_perform(state_->multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(state_->multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(state_->multi, easy);
      auto it = state_->running.find(easy);
      if (it == state_->running.end()) continue;
      ended.push_back({it->second.first, FinishEasy(*it->second.second, result)});
      state_->running.erase(it);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!ended.empty() || state_->running.empty() || now >= deadline) return ended;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    int wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, 1000));
    curl_multi_poll(state_->multi, nullptr, 0, wait_ms, nullptr);
  }
}

}  // namespace platform::http
