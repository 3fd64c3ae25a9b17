/*
 * Builds quoted literals and code point texts. The functions here add the delimiters and leave
 * escaping to the shared helpers, with RulesOf giving strings and runes the same rules apart from
 * the quote character.
 */
#include "platform/template/quote.h"

#include "platform/base/quote.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

EscapeRules RulesOf(char quote, bool ascii_only) {
  return {.quote = quote,
          .named = NamedEscapes::kAll,
          .non_ascii = ascii_only ? NonAscii::kEscape : NonAscii::kKeepPrintable};
}

}  // namespace

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out(1, quote);
  AppendEscaped(out, s, RulesOf(quote, ascii_only));
  out += quote;
  return out;
}

std::string QuoteRune(int32_t r, bool ascii_only) {
  // Replaced before escaping, so an invalid value prints as the replacement rune.
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, RulesOf('\'', ascii_only));
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view s) { return platform::CanBackquote(s, ByteOrderMark::kRefused); }

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }

std::string FormatRuneU(int32_t r) {
  std::string hex;
  auto u = static_cast<uint32_t>(r);
  // Runs at least once, so 0 yields a digit. Digits collect lowest first: 0x41 gives "14", is
  // filled to "1400" and read backwards as 0041.
  do {
    hex += kUpperHex[u & 0xF];
    u >>= 4;
  } while (u != 0);
  while (hex.size() < 4) hex += '0';
  std::string out = "U+" + std::string(hex.rbegin(), hex.rend());
  if (IsPrint(r)) {
    out += " '";
    AppendRune(out, r);
    out += '\'';
  }
  return out;
}

}  // namespace platform::tmpl::internal
