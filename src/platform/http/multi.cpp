/*
 * Runs many requests side by side on the calling thread, each known by its caller's tag. Start
 * only queues a transfer on the shared engine; Poll drives that engine, collects what ended and
 * restarts redirected requests under the same tag. A caller therefore polls until its tags have
 * come back.
 */
#include "platform/http/multi.h"

#include <algorithm>
#include <map>

#include "platform/http/easy.h"

namespace platform::http {

namespace {

struct Running {
  const Request* request;        // the caller's
  // Declared before `easy` so that it is destroyed after it: the prepared state points into this
  // request.
  std::unique_ptr<Request> hop;  // sent again where a redirect pointed
  int hops = 0;
  PreparedEasy easy;
};

// Sends the request again where its answer, a redirect within the origin,
// points (method and body kept); fails past kMaxRedirects.
Status follow(Running& running, const std::string& to) {
  // Counted before the test: the tenth redirect is still followed, the eleventh fails.
  if (++running.hops > kMaxRedirects) return TooManyRedirects(*running.request);
  running.hop = std::make_unique<Request>(*running.request);
  running.hop->url = to;
  auto prepared = PrepareEasy(*running.hop);
  if (!prepared) return prepared.error();
  if (Status started = StartEasy(**prepared); !started) return started.error();
  // The state keeps its address when the pointer moves, as the engine's record of it requires.
  running.easy = std::move(*prepared);
  return Ok();
}

}  // namespace

struct Multi::State {
  std::map<uint64_t, Running> running;
};

Multi::Multi() : state_(std::make_unique<State>()) {}

Multi::~Multi() = default;  // a transfer still running leaves the engine

Status Multi::Start(uint64_t tag, const Request& request) {
  auto prepared = PrepareEasy(request);
  if (!prepared) return prepared.error();
  if (Status started = StartEasy(**prepared); !started) return started.error();
  state_->running[tag] = Running{&request, nullptr, 0, std::move(*prepared)};
  return Ok();
}

std::vector<Multi::Ended> Multi::Poll(std::chrono::milliseconds timeout) {
  std::vector<Ended> ended;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = state_->running.begin(); it != state_->running.end();) {
      Running& running = it->second;
      if (!EasyEnded(*running.easy)) {
        ++it;
        continue;
      }
      Result<Response> response = FinishEasy(*running.easy);
      if (const std::string to = RedirectTo(*running.easy); response && !to.empty()) {
        Status followed = follow(running, to);
        if (followed.ok()) {
          ++it;
          continue;
        }
        response = followed.error();
      }
      ended.push_back({it->first, std::move(response)});
      it = state_->running.erase(it);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!ended.empty() || state_->running.empty() || now >= deadline) return ended;
    // The cast drops fractions: with 0.4 ms left it gives 0, which would spin without waiting, so
    // 1 ms is added.
    DriveEngine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                std::chrono::milliseconds(1));
  }
}

}  // namespace platform::http
