/*
 * Formats byte counts, durations and rates into one line of text and keeps that line current on
 * screen. Update stores the newest state and calls Draw only past the size threshold and when the
 * last redraw is old enough; Draw averages the rate since construction and overwrites the line
 * through the sink. Finish, also run by the destructor, shows a state that was held back, ends the
 * line and makes later updates do nothing.
 */
#include "platform/progress/progress.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>

namespace platform::progress {
namespace {

using std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string OneDecimal(double value) {
  auto tenths = static_cast<uint64_t>(std::llround(value * 10));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string TwoDigits(uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Continues after a partial write and retries after EINTR; the limit of 100 attempts bounds the
// loop.
void WriteStderr(std::string_view text) {
  size_t off = 0;
  for (int attempts = 0; off < text.size() && attempts < 100; ++attempts) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a bar is not worth failing for
    off += static_cast<size_t>(n);
  }
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.96 KiB would round to "1024.0 KiB": move up a unit first.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return OneDecimal(value) + " " + kUnits[unit];
}

std::string FormatDuration(uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m" + TwoDigits(seconds % 60) + "s";
  return std::to_string(seconds / 3600) + "h" + TwoDigits(seconds % 3600 / 60) + "m";
}

std::string Line(std::string_view label, uint64_t done, uint64_t total, double rate) {
  std::string line(label);
  line += "  " + FormatBytes(done);
  if (total > 0) line += " / " + FormatBytes(total);
  if (rate > 0) {
    line += "  " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
    if (total > 0) {
      // More done than total counts as nothing left, since the unsigned difference would wrap
      // around.
      uint64_t left = total > done ? total - done : 0;
      line += "  " + FormatDuration(static_cast<uint64_t>(std::ceil(left / rate))) + " left";
    }
  }
  return line;
}

Bar::Bar(std::string label, Sink sink, Clock clock)
    : label_(std::move(label)), sink_(std::move(sink)), clock_(std::move(clock)) {
  if (!sink_) sink_ = WriteStderr;
  if (!clock_) clock_ = [] { return steady_clock::now(); };
  // Needs the default clock set above: calling an empty std::function throws.
  start_ = clock_();
}

Bar::~Bar() { Finish(); }

void Bar::Update(uint64_t done, uint64_t total) {
  if (finished_) return;
  done_ = done;
  total_ = total;
  pending_ = true;
  if (std::max(done, total) <= kThreshold) return;
  // last_draw_ means nothing before the first draw, so the first update over the threshold draws
  // at once.
  if (drawn_ && clock_() - last_draw_ < kRedrawInterval) return;
  Draw();
}

void Bar::Finish() {
  if (finished_) return;
  finished_ = true;
  // Nothing on screen means no line to end, so a small transfer leaves no blank line.
  if (!drawn_) return;
  if (pending_) Draw();
  sink_("\n");
}

void Bar::Draw() {
  steady_clock::time_point now = clock_();
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  std::string line = Line(label_, done_, total_, rate);
  size_t width = line.size();
  if (width < width_) line.append(width_ - width, ' ');
  // Stores the length without the padding: those blanks have already cleared the old tail, so the
  // next redraw need not cover them.
  width_ = width;
  sink_("\r" + line);
  last_draw_ = now;
  drawn_ = true;
  pending_ = false;
}

bool StderrIsTerminal() {
  termios settings{};
  return ::isatty(STDERR_FILENO) == 1 && ::tcgetattr(STDERR_FILENO, &settings) == 0;
}

std::unique_ptr<Bar> ForTerminal(std::string label) {
  if (!StderrIsTerminal()) return nullptr;
  return std::make_unique<Bar>(std::move(label));
}

}  // namespace platform::progress
