#include "platform/http/multi.h"

#include <algorithm>
#include <map>

#include "platform/http/easy.h"

namespace platform::http {

struct Multi::State {
  std::map<uint64_t, PreparedEasy> running;
};

Multi::Multi(int limit) : state_(std::make_unique<State>()) { LimitConnections(limit); }

Multi::~Multi() = default;  // a transfer still running leaves the engine

Status Multi::Start(uint64_t tag, const Request& request) {
  auto prepared = PrepareEasy(request);
  if (!prepared) return prepared.error();
  if (Status started = StartEasy(**prepared); !started) return started.error();
  state_->running[tag] = std::move(*prepared);
  return Ok();
}

std::vector<Multi::Ended> Multi::Poll(std::chrono::milliseconds timeout) {
  std::vector<Ended> ended;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = state_->running.begin(); it != state_->running.end();) {
      if (!EasyEnded(*it->second)) {
        ++it;
        continue;
      }
      ended.push_back({it->first, FinishEasy(*it->second)});
      it = state_->running.erase(it);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!ended.empty() || state_->running.empty() || now >= deadline) return ended;
    DriveEngine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                std::chrono::milliseconds(1));
  }
}

}  // namespace platform::http
