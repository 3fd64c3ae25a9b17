// The levelled logger engine: level filter, the two line forms, caller
// fields and one write per line under one lock.
#include "platform/log/log.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/ascii.h"

namespace platform::log {
namespace {

// One level's spellings: name for text lines and parsing, tag for terminal lines, and colour as
// the number in the terminal's colour sequence.
struct LevelInfo {
  std::string_view name;
  std::string_view tag;
  int colour;
};

// The order must match enum Level: InfoOf uses the level as an index, and ParseLevel casts an
// index back to a level. A new level needs its row at the same position and a larger array size.
constexpr std::array<LevelInfo, 7> kLevels{{
    {"panic", "PANI", 31},
    {"fatal", "FATA", 31},
    {"error", "ERRO", 31},
    {"warning", "WARN", 33},
    {"info", "INFO", 36},
    {"debug", "DEBU", 37},
    {"trace", "TRAC", 37},
}};

const LevelInfo& InfoOf(Level level) { return kLevels[static_cast<size_t>(level)]; }

// Message column width of the terminal form.
constexpr size_t kMessageWidth = 44;

// level and report_caller are atomic because they are read without the mutex, which lets a
// filtered message return without locking. The other fields are read and written only with mu
// held.
struct State {
  std::mutex mu;
  std::atomic<Level> level{Level::Info};
  std::atomic<bool> report_caller{false};
  int fd = STDERR_FILENO;
  Format format = Format::Auto;
  std::optional<bool> terminal;              // the result of the one check, once made
  std::vector<std::string>* held = nullptr;  // a Hold's messages, instead of lines
};

// Built on the first call, so logging also works from the initialisers of other static objects.
State& GetState() {
  static State state;
  return state;
}

bool IsTerminal(int fd) {
  termios settings{};
  return isatty(fd) == 1 && tcgetattr(fd, &settings) == 0;
}

// Read again for each terminal line, so a change of the variable shows from the next line on.
bool NoColor() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

// Code points, not bytes, count towards the padding width.
size_t DisplayLength(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "caf\xc3\xa9" is 5 bytes
    // but counts as 4.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Time and level are written on every line, the other fields only when not empty. Quoting turns a
// newline inside the message into \n, which keeps the entry on one line.
std::string TextLine(Level level, std::string_view message, const std::string& func,
                     const std::string& file, const std::string& time) {
  std::string line = "time=" + QuoteIfNeeded(time);
  line += " level=";
  line += QuoteIfNeeded(LevelName(level));
  if (!message.empty()) line += " msg=" + QuoteIfNeeded(message);
  if (!func.empty()) line += " func=" + QuoteIfNeeded(func);
  if (!file.empty()) line += " file=" + QuoteIfNeeded(file);
  line += '\n';
  return line;
}

std::string TerminalLine(Level level, std::string_view message, const std::string& func,
                         const std::string& file, const std::string& time) {
  const LevelInfo& info = InfoOf(level);
  std::string line;
  if (NoColor()) {
    line += info.tag;
  } else {
    line += "\x1b[" + std::to_string(info.colour) + "m";
    line += info.tag;
    line += "\x1b[0m";
  }
  line += "[" + time + "]";
  if (!file.empty() || !func.empty()) line += file + " " + func;
  // Drops a single trailing newline, which would otherwise put the padding on a line of its own.
  // Other newlines stay, as this form does not quote.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  line += ' ';
  line += message;
  const size_t length = DisplayLength(message);
  // "ready" has length 5 and gets 39 spaces; a message of 44 or more is neither padded nor cut.
  if (length < kMessageWidth) line.append(kMessageWidth - length, ' ');
  line += " \n";
  return line;
}

// Log calls this with the mutex held, so the report of a failure goes straight to standard error;
// calling Log here would lock the same mutex again. The line itself is not retried.
void WriteLine(int fd, const std::string& line) {
  if (::write(fd, line.data(), line.size()) >= 0) return;
  const std::string report = std::string("Failed to write to log, ") + std::strerror(errno) + "\n";
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, report.data(), report.size());
}

}  // namespace

std::string_view LevelName(Level level) { return InfoOf(level).name; }

LevelParse ParseLevel(std::string_view text) {
  const std::string lower = ascii::ToLower(text);
  // The table holds only "warning", so the short form needs a test of its own.
  if (lower == "warn") return {true, Level::Warning, ""};
  for (size_t i = 0; i < kLevels.size(); ++i) {
    if (lower == kLevels[i].name) return {true, static_cast<Level>(i), ""};
  }
  // The rejected text exactly as given, in double quotes.
  return {false, Level::Info, "not a valid log level: \"" + std::string(text) + "\""};
}

void SetLevel(Level level) { GetState().level = level; }
Level GetLevel() { return GetState().level; }
// Smaller values are more severe. With Info (4) in force, Error (2) passes and Debug (5) does not.
bool Enabled(Level level) { return level <= GetState().level.load(); }
void SetReportCaller(bool on) { GetState().report_caller = on; }

// The descriptor stays the caller's: it is not closed here, and it must remain open until the
// output is pointed elsewhere.
void SetOutput(int fd) {
  State& state = GetState();
  std::lock_guard lock(state.mu);
  state.fd = fd;
  state.terminal.reset();
}

void SetFormat(Format format) {
  State& state = GetState();
  std::lock_guard lock(state.mu);
  state.format = format;
}

void Log(Level level, std::string_view message, const std::source_location& where) {
  State& state = GetState();
  if (!Enabled(level)) return;
  std::string func;
  std::string file;
  if (state.report_caller) {
    func = ShortFunctionName(where.function_name());
    const std::string_view base = BaseName(where.file_name());
    if (!base.empty()) file = std::string(base) + ":" + std::to_string(where.line());
  }
  // The time is taken before the lock, so lines from competing threads can appear slightly out of
  // time order.
  const std::string time = Rfc3339(std::time(nullptr));

  std::lock_guard lock(state.mu);
  // A held message keeps its text only; level, time and caller are dropped.
  if (state.held != nullptr) {
    state.held->emplace_back(message);
    return;
  }
  bool terminal = state.format == Format::Terminal;
  if (state.format == Format::Auto) {
    // The answer is cached for later lines and cleared by SetOutput. A forced format never makes
    // the check.
    if (!state.terminal) state.terminal = IsTerminal(state.fd);
    terminal = *state.terminal;
  }
  WriteLine(state.fd, terminal ? TerminalLine(level, message, func, file, time)
                               : TextLine(level, message, func, file, time));
}

// Log now appends to messages_ through a raw pointer. Nested holds form a stack linked by
// previous_, so they must be destroyed in reverse order of creation.
Hold::Hold() {
  State& state = GetState();
  std::lock_guard lock(state.mu);
  previous_ = state.held;
  state.held = &messages_;
}

// Messages not yet taken are discarded with the object, not written.
Hold::~Hold() {
  State& state = GetState();
  std::lock_guard lock(state.mu);
  state.held = previous_;
}

// Needs the lock because another thread's Log may be appending to the same vector.
std::vector<std::string> Hold::Take() {
  State& state = GetState();
  std::lock_guard lock(state.mu);
  return std::exchange(messages_, {});
}

// Ignores level, format, SetOutput and any Hold. It takes the logger's mutex only so that its line
// and one from Log are not written at the same time.
void Plain(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line += message;
  // The stamp ends in a space, so line has a last character even for an empty message.
  if (line.back() != '\n') line += '\n';
  State& state = GetState();
  std::lock_guard lock(state.mu);
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace platform::log
