#include "platform/dotenv/dotenv.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "platform/base/ascii.h"
#include "platform/fs/fs.h"

namespace platform::dotenv {
namespace {

constexpr size_t kMaxLine = size_t{64} * 1024;
// References can double a value on every line ("A=$A$A"); past this size the
// file is refused instead of filling memory at every start.
constexpr size_t kMaxValue = size_t{1024} * 1024;
// And all values together stay below this, so that reading a file costs time
// and memory linear in its size whatever its references do.
constexpr size_t kMaxValues = size_t{64} * 1024 * 1024;

// A key or value is padded with blanks and tabs only (a line also ends in
// CR LF): any other control byte is part of it.
std::string_view TrimBlanks(std::string_view s) { return ascii::Trim(s, " \t"); }

bool IsRefChar(char c) { return ascii::IsUpper(c) || ascii::IsDigit(c) || c == '_'; }

using Defined = std::unordered_map<std::string, std::string>;

std::string ValueOf(const Defined& defined, std::string_view name) {
  auto it = defined.find(std::string(name));
  return it == defined.end() ? std::string() : it->second;
}

enum class Quoting { None, Double };

// One pass over a value that is not single-quoted: escapes (all of them in
// double quotes, only "\$" outside) and $NAME / ${NAME} references.
std::string Substitute(std::string_view raw, Quoting quoting, const Defined& defined) {
  std::string out;
  for (size_t i = 0; i < raw.size() && out.size() <= kMaxValue; ++i) {
    const char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      const char next = raw[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
      } else if (quoting == Quoting::Double) {
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        ++i;
      } else {
        out += c;
      }
      continue;
    }
    if (c != '$') {
      out += c;
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '{') {
      size_t end = i + 2;
      while (end < raw.size() && IsRefChar(raw[end])) ++end;
      if (end > i + 2 && end < raw.size() && raw[end] == '}') {
        out += ValueOf(defined, raw.substr(i + 2, end - i - 2));
        i = end;
        continue;
      }
    } else {
      size_t end = i + 1;
      while (end < raw.size() && IsRefChar(raw[end])) ++end;
      if (end > i + 1) {
        out += ValueOf(defined, raw.substr(i + 1, end - i - 1));
        i = end - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The position of the double quote closing the one at raw[0], backslash
// escapes skipped; npos when there is none.
size_t ClosingDoubleQuote(std::string_view raw) {
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      ++i;
    } else if (raw[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string ParseValue(std::string_view raw, const Defined& defined) {
  raw = TrimBlanks(raw);
  if (!raw.empty() && raw[0] == '\'') {
    if (size_t close = raw.find('\'', 1); close != std::string_view::npos) {
      return std::string(raw.substr(1, close - 1));
    }
  } else if (!raw.empty() && raw[0] == '"') {
    if (size_t close = ClosingDoubleQuote(raw); close != std::string_view::npos) {
      return Substitute(raw.substr(1, close - 1), Quoting::Double, defined);
    }
  }
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    raw = TrimBlanks(raw.substr(0, hash));
  }
  return Substitute(raw, Quoting::None, defined);
}

}  // namespace

Result<std::vector<Entry>> Parse(std::string_view text) {
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> index;
  Defined defined;
  size_t total = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.size() > kMaxLine) return Error("line longer than 64 KiB");

    line = ascii::Trim(line, " \t\r\n");
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    const size_t colon = line.find(':');
    const size_t sep = colon < equals ? colon : equals;
    std::string_view key = sep == std::string_view::npos ? line : line.substr(0, sep);
    // A comment that starts in the key leaves the line without a separator.
    if (sep == std::string_view::npos || key.find('#') != std::string_view::npos) {
      return Error("Can't separate key from value");
    }
    if (key.starts_with("export ") || key.starts_with("export\t")) key.remove_prefix(6);
    key = TrimBlanks(key);

    std::string value = ParseValue(line.substr(sep + 1), defined);
    std::string name(key);
    if (value.size() > kMaxValue) return Error("value of " + name + " longer than 1 MiB");
    total += value.size();
    if (total > kMaxValues) return Error("values longer than 64 MiB in all");
    defined[name] = value;
    if (auto it = index.find(name); it != index.end()) {
      entries[it->second].value = std::move(value);
    } else {
      index.emplace(name, entries.size());
      entries.push_back({std::move(name), std::move(value)});
    }
  }
  return entries;
}

Result<std::vector<Entry>> Read(const std::string& path) {
  mode_t kind = 0;
  Result<std::optional<fs::OpenedFile>> file = fs::OpenFileOrDir(path, &kind);
  if (!file) return file.error();
  if (!file->has_value() || !S_ISREG((*file)->info.st_mode)) {
    return Error(path + " is a " + std::string(fs::KindName(kind)) + ", not a regular file");
  }
  Result<std::string> text = fs::ReadAll((*file)->fd.get(), kMaxValues);
  if (!text) return text.error();
  if (text->size() > kMaxValues) return Error(path + " is larger than 64 MiB");
  return Parse(*text);
}

}  // namespace platform::dotenv
