/*
 * Turns arbitrary bytes into printable text for several quoting styles. AppendEscaped splits the
 * text into code points and invalid bytes; an invalid byte becomes \xNN at once, while a code
 * point goes through AppendEscapedRune, which tries the delimiter, then printability, then a named
 * escape and last a numeric one. Quote, EscapeControls and ShellWord build on that path and differ
 * in the rules they pass and in what they wrap around the result.
 */
#include "platform/base/quote.h"

#include <algorithm>
#include <array>

#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` lower-case hex digits, highest first: 0x85 with 4 digits takes the
// shifts 12, 8, 4 and 0 and gives 0085.
void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The named escapes of control characters, the line breaks first.
struct NamedEscape {
  char c;
  std::string_view text;
};
constexpr std::array<NamedEscape, 7> kNamedEscapes = {{
    {'\n', "\\n"},
    {'\r', "\\r"},
    {'\t', "\\t"},
    {'\a', "\\a"},
    {'\b', "\\b"},
    {'\f', "\\f"},
    {'\v', "\\v"},
}};
// The number of leading kNamedEscapes entries that kLineBreaks may use, so \n, \r and \t must stay
// first in the table.
constexpr size_t kLineBreakEscapes = 3;

// The named escape of r under `named`, or empty when it has none.
std::string_view NamedEscapeOf(int32_t r, NamedEscapes named) {
  const size_t count = named == NamedEscapes::kAll ? kNamedEscapes.size() : kLineBreakEscapes;
  for (size_t i = 0; i < count; ++i) {
    if (r == kNamedEscapes[i].c) return kNamedEscapes[i].text;
  }
  return {};
}

}  // namespace

void AppendByteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  AppendHex(out, c, 2);
}

void AppendRuneEscape(std::string& out, int32_t r) {
  const auto u = static_cast<uint32_t>(r);
  if (u < 0x80) {
    AppendByteEscape(out, static_cast<unsigned char>(u));
  } else if (u < 0x10000) {
    out += "\\u";
    AppendHex(out, u, 4);
  } else {
    out += "\\U";
    AppendHex(out, u, 8);
  }
}

void AppendEscapedRune(std::string& out, int32_t r, const EscapeRules& rules) {
  if (rules.quote != '\0' && (r == rules.quote || r == '\\')) {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  bool keep = utf8::IsPrint(r);
  // Past ASCII the rule can override printability: kKeep keeps even U+0085, and kEscape escapes
  // even a printable U+00E9.
  if (r >= 0x80 && rules.non_ascii != NonAscii::kKeepPrintable) {
    keep = rules.non_ascii == NonAscii::kKeep;
  }
  if (keep) {
    utf8::AppendRune(out, r);
    return;
  }
  if (const std::string_view named = NamedEscapeOf(r, rules.named); !named.empty()) {
    out += named;
    return;
  }
  AppendRuneEscape(out, r);
}

void AppendEscaped(std::string& out, std::string_view text, const EscapeRules& rules) {
  while (!text.empty()) {
    const utf8::Rune rune = utf8::DecodeRune(text);
    // An invalid byte decodes as kRuneError of width 1; an encoded U+FFFD
    // (width 3) is valid text.
    if (rune.r == utf8::kRuneError && rune.width == 1) {
      AppendByteEscape(out, static_cast<unsigned char>(text[0]));
    } else {
      AppendEscapedRune(out, rune.r, rules);
    }
    text.remove_prefix(rune.width);
  }
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, {.quote = '"'});
  return out + '"';
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  AppendEscaped(out, text, {});
  return out;
}

std::string ShellWord(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return ascii::IsAlnum(c) || std::string_view("._/:@%+=,-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  // Nothing needed escaping, so single quotes are enough. A single quote inside closes them, adds
  // \' and opens them again: it's becomes 'it'\''s'.
  if (EscapeControls(text) == text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  const std::string escaped = Quote(text);
  std::string quoted = "$'";
  // Quote has already doubled the backslashes, as $'...' needs. Its outer double quotes are cut
  // off, and a \" left inside still reads as a plain double quote, so only single quotes need a
  // backslash here.
  for (char c : std::string_view(escaped).substr(1, escaped.size() - 2)) {
    quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
  }
  return quoted + "'";
}

bool CanBackquote(std::string_view text, ByteOrderMark bom) {
  // A multi-byte sequence holds no ASCII byte, so checking each byte for the
  // ASCII cases is enough.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '`' || c == 0x7f || (c < 0x20 && c != '\t')) return false;
  }
  // The mark is refused anywhere in the text, not only at its start.
  if (bom == ByteOrderMark::kRefused && text.find("\xef\xbb\xbf") != std::string_view::npos) {
    return false;
  }
  return utf8::Valid(text);
}

}  // namespace platform
