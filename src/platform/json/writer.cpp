// Compact JSON output. Strings escape '"' and '\', control characters (\n, \r,
// \t, else \u00XX), "<", ">" and "&" (safe inside HTML), U+2028 and U+2029
// (line separators to JavaScript); each byte of invalid UTF-8 becomes \ufffd.
#include "platform/json/writer.h"

#include <cstdint>
#include <string>

#include "platform/base/utf8.h"

namespace platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      text.remove_prefix(1);
      continue;
    }
    const utf8::Rune rune = utf8::DecodeRune(text);
    // An invalid byte decodes as kRuneError of width 1; an encoded U+FFFD
    // (width 3) is valid text and is copied like any other character.
    if (rune.r == utf8::kRuneError && rune.width == 1) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (rune.r == 0x2028 || rune.r == 0x2029) {
      AppendUnicodeEscape(out, static_cast<uint32_t>(rune.r));
    } else {
      out.append(text.substr(0, rune.width));
    }
    text.remove_prefix(rune.width);
  }
  out += '"';
  return out;
}

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

Writer& Writer::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndObject() {
  out_ += '}';
  if (!first_.empty()) first_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  if (!first_.empty()) first_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  Separate();
  out_ += Quote(key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view text) {
  Separate();
  out_ += Quote(text);
  return *this;
}

Writer& Writer::Int(int64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}

Writer& Writer::StringList(const std::vector<std::string>& items) {
  if (items.empty()) return Null();
  BeginArray();
  for (const std::string& item : items) String(item);
  return EndArray();
}

Writer& Writer::StringMap(const std::map<std::string, std::string>& items) {
  // std::map orders std::string keys by unsigned byte value.
  BeginObject();
  for (const auto& [key, value] : items) Key(key).String(value);
  return EndObject();
}

}  // namespace platform::json
