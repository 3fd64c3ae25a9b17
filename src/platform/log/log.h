// The process-wide levelled logger on standard error. Every trace of the
// program goes through it; command results never do.
//
// Callers build the message text themselves (a trace is a fixed prefix
// followed directly by its value) and the logger adds time, level and the
// caller's function and file:line, taken from std::source_location.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { Panic, Fatal, Error, Warning, Info, Debug, Trace };

// Parses a level name, case-insensitively: panic, fatal, error, warn, warning,
// info, debug, trace. Fails with a text
// naming the rejected text in double quotes.
struct LevelParse {
  bool ok;
  Level level;
  std::string error;
};
LevelParse ParseLevel(std::string_view text);

void SetLevel(Level level);
Level GetLevel();
// True when a message at `level` would be written; lets callers skip building
// costly traces.
bool Enabled(Level level);
void SetReportCaller(bool on);

// One line per call, written with a single write.
void Log(Level level, std::string_view message,
         const std::source_location& where = std::source_location::current());

inline void Trace(std::string_view m, const std::source_location& w = std::source_location::current()) { Log(Level::Trace, m, w); }
inline void Debug(std::string_view m, const std::source_location& w = std::source_location::current()) { Log(Level::Debug, m, w); }
inline void Info(std::string_view m, const std::source_location& w = std::source_location::current()) { Log(Level::Info, m, w); }
inline void Warning(std::string_view m, const std::source_location& w = std::source_location::current()) { Log(Level::Warning, m, w); }
inline void Error(std::string_view m, const std::source_location& w = std::source_location::current()) { Log(Level::Error, m, w); }

// Value renderings shared by traces.
// A byte sequence as its decimal byte values: "[123 34 105]" ("[]" when empty).
std::string Bytes(std::string_view bytes);
// A double-quoted literal with backslash escapes (quotes, backslashes, control
// characters), as used by "%q" and "%#v" renderings.
std::string Quote(std::string_view text);

}  // namespace platform::log
