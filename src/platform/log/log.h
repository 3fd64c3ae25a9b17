// The process-wide levelled logger on standard error. Every trace of the
// program goes through it; command results never do.
//
// Callers build the message text themselves (a trace is a fixed prefix
// followed directly by its value) and the logger adds time, level and the
// caller's function and file:line, taken from std::source_location.
//
// Two line forms. When the output is not a terminal:
//   time="2021-04-20T10:31:12+02:00" level=debug msg="token file path: /tmp/x" func=New
//   file="a.cpp:12"
// each value bare when made only of ASCII letters, digits and - . / @ ^ _ +,
// else quoted (see platform::Quote). When it is a terminal (checked once, on the first
// line): a coloured four-letter tag, the bracketed time, the caller and the
// message padded to 44 characters, with no quoting. NO_COLOR (set and not
// empty) drops the colour sequences.
#pragma once

#include <ctime>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level { Panic, Fatal, Error, Warning, Info, Debug, Trace };

// The level's name as written in lines ("warning" for Warning).
std::string_view LevelName(Level level);

// Parses a level name, case-insensitively: panic, fatal, error, warn, warning,
// info, debug, trace. Fails with a text
// naming the rejected text in double quotes.
struct LevelParse {
  bool ok;
  Level level;
  std::string error;
};
LevelParse ParseLevel(std::string_view text);

// The level in force is Info until SetLevel is called.
void SetLevel(Level level);
Level GetLevel();
// True when a message at `level` would be written; lets callers skip building
// costly traces.
bool Enabled(Level level);
void SetReportCaller(bool on);

// Where lines go: standard error (2) unless a test points them elsewhere.
// Setting it forgets the terminal check, so the next line checks again.
void SetOutput(int fd);
// Auto picks the form by checking the output once; the others force it.
enum class Format { Auto, Text, Terminal };
void SetFormat(Format format);

// While it lives, the messages that would be written (at any level that is
// enabled) are kept instead, for a caller that owns the screen (a table
// redrawn in place) to show them its own way. One at a time per thread of
// control; the previous one comes back after.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // The messages kept since the last Take, in order.
  std::vector<std::string> Take();

 private:
  std::vector<std::string> messages_;
  std::vector<std::string>* previous_ = nullptr;
};

// One line per call, written with a single write.
void Log(Level level, std::string_view message,
         const std::source_location& where = std::source_location::current());

inline void Trace(std::string_view m,
                  const std::source_location& w = std::source_location::current()) {
  Log(Level::Trace, m, w);
}
inline void Debug(std::string_view m,
                  const std::source_location& w = std::source_location::current()) {
  Log(Level::Debug, m, w);
}
inline void Info(std::string_view m,
                 const std::source_location& w = std::source_location::current()) {
  Log(Level::Info, m, w);
}
inline void Warning(std::string_view m,
                    const std::source_location& w = std::source_location::current()) {
  Log(Level::Warning, m, w);
}
inline void Error(std::string_view m,
                  const std::source_location& w = std::source_location::current()) {
  Log(Level::Error, m, w);
}

// The plain line logger used before the levelled one is set up: the local
// "YYYY/MM/DD HH:MM:SS ", the message and a line break unless it ends with
// one, in one write to standard error.
void Plain(std::string_view message);

// Value renderings shared by traces.
// A byte sequence as its decimal byte values: "[123 34 105]" ("[]" when empty).
std::string Bytes(std::string_view bytes);
// `text` bare when every byte is an ASCII letter, digit or one of - . / @ ^ _ +
// (so also when empty), else platform::Quote(text).
std::string QuoteIfNeeded(std::string_view text);
// RFC 3339 in local time to whole seconds: 2021-04-20T10:31:12+02:00, or with
// "Z" when the local offset is zero.
std::string Rfc3339(std::time_t t);
// The bare function name from std::source_location::function_name(): return
// type, parameters, template arguments, namespaces and class dropped
// ("R<T> cmd::rest::New(bool)" gives "New"); a lambda gives its enclosing
// function's name.
std::string ShortFunctionName(std::string_view pretty);
// The last element of a "/"-separated path.
std::string_view BaseName(std::string_view path);

}  // namespace platform::log
