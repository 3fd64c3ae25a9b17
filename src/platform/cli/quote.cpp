#include "platform/cli/quote.h"

#include <cstddef>

#include "platform/base/quote.h"

namespace platform::cli {
namespace {

// The command line's literals: every named escape; UTF-8 text past ASCII is
// shown as it is in a double-quoted literal, a single byte past ASCII is shown
// as the character with that code point, escaped when it does not print.
constexpr EscapeRules kQuoteRules = {
    .quote = '"', .named = NamedEscapes::kAll, .non_ascii = NonAscii::kKeep};
constexpr EscapeRules kCharRules = {
    .quote = '\'', .named = NamedEscapes::kAll, .non_ascii = NonAscii::kKeepPrintable};

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, kQuoteRules);
  return out + "\"";
}

std::string QuoteChar(unsigned char c) {
  std::string out = "'";
  AppendEscapedRune(out, c, kCharRules);
  return out + "'";
}

std::string BackquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += CanBackquote(words[i], ByteOrderMark::kAllowed) ? "`" + words[i] + "`" : Quote(words[i]);
  }
  return out + "]";
}

}  // namespace platform::cli
