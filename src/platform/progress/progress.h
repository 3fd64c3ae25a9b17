// A one-line progress bar for long transfers, drawn on stderr only when
// stderr is a terminal: "upload data.bin  2.0 MiB / 3.0 MiB  12.3 MiB/s  0s left",
// redrawn in place with "\r" at most ten times a second and ended with a
// line break. Transfers of 1 MiB or less draw nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::progress {

// Transfers larger than this get a bar.
inline constexpr uint64_t kThreshold = uint64_t{1} << 20;

// "512 B", "1.5 KiB", "2.0 MiB", "3.2 GiB".
std::string FormatBytes(uint64_t bytes);
// "0s", "59s", "1m05s", "2h03m".
std::string FormatDuration(uint64_t seconds);
// The bar's text (without "\r"). `total` 0 means unknown: no total and no
// time left. `rate` is in bytes per second; 0 means not yet known.
std::string Line(std::string_view label, uint64_t done, uint64_t total, double rate);

class Bar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(std::string_view)>;
  // Draws through `sink` (stderr when empty), timed by `clock` (the steady
  // clock when empty).
  explicit Bar(std::string label, Sink sink = {}, Clock clock = {});
  ~Bar();
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  // Bytes done of `total` (0: unknown). Redraws when the transfer is over
  // the threshold and the last redraw is at least 100 ms old.
  void Update(uint64_t done, uint64_t total);
  // Draws the last state and ends the line, if anything was drawn.
  void Finish();

 private:
  void Draw();
  std::string label_;
  Sink sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  size_t width_ = 0;  // of the line on screen, to blank what a shorter one leaves
  bool drawn_ = false;
  bool finished_ = false;
  bool pending_ = false;  // a state newer than the one on screen
};

// Whether stderr is a terminal.
bool StderrIsTerminal();

// A bar on stderr when stderr is a terminal, nothing otherwise.
std::unique_ptr<Bar> ForTerminal(std::string label);

}  // namespace platform::progress
