/*
 * Turns the source text of string, character and number literals into values. Unquote and the
 * character branch of ReadNumber share UnquoteChar, which takes one character or escape off the
 * front of a view. For other numbers ReadNumber tries the unsigned, signed and floating parsers in
 * turn and records each type that can hold the value exactly enough for its rules. The parsers
 * accept underscores while reading and leave their placement to UnderscoreOk.
 */
#include "platform/template/literal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/base/ascii.h"
#include "platform/template/quote.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

using ascii::ToLower;

// Gives -1 for anything that is not a hex digit, which callers test for instead of checking the
// character first.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (ToLower(c) >= 'a' && ToLower(c) <= 'f') return ToLower(c) - 'a' + 10;
  return -1;
}

struct Char {
  int32_t value;
  bool multibyte;  // append as UTF-8 rather than as one byte
};

// Reads one character or escape of a literal quoted by quote from s.
std::optional<Char> UnquoteChar(std::string_view& s, char quote) {
  // On success s has moved past what was read. On failure it may have moved part of the way, so
  // callers must give up rather than go on with it.
  if (s.empty()) return std::nullopt;
  const char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return std::nullopt;
  if (static_cast<unsigned char>(c) >= 0x80) {
    const Rune rune = DecodeRune(s);
    s.remove_prefix(rune.width);
    return Char{rune.r, true};
  }
  if (c != '\\') {
    s.remove_prefix(1);
    return Char{static_cast<unsigned char>(c), false};
  }
  if (s.size() <= 1) return std::nullopt;
  const char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      return Char{'\a', false};
    case 'b':
      return Char{'\b', false};
    case 'f':
      return Char{'\f', false};
    case 'n':
      return Char{'\n', false};
    case 'r':
      return Char{'\r', false};
    case 't':
      return Char{'\t', false};
    case 'v':
      return Char{'\v', false};
    case '\\':
      return Char{'\\', false};
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \" is refused in a character constant and \'
      // in a string.
      if (e != quote) return std::nullopt;
      return Char{e, false};
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return std::nullopt;
      int32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        const int x = Unhex(s[j]);
        if (x < 0) return std::nullopt;
        v = (v << 4) | x;
      }
      s.remove_prefix(n);
      if (e == 'x') return Char{v, false};
      if (!ValidRune(v)) return std::nullopt;
      return Char{v, true};
    }
    default:
      break;
  }
  if (e >= '0' && e <= '7') {
    int32_t v = e - '0';
    // An octal escape has exactly three digits, the first being e. \377 is 255, the largest
    // allowed; \400 would be 256 and is refused.
    if (s.size() < 2) return std::nullopt;
    for (size_t j = 0; j < 2; ++j) {
      const int x = s[j] - '0';
      if (x < 0 || x > 7) return std::nullopt;
      v = (v << 3) | x;
    }
    s.remove_prefix(2);
    if (v > 255) return std::nullopt;
    return Char{v, false};
  }
  return std::nullopt;
}

// Underscores may only stand between digits, or between a base prefix and
// a digit.
bool UnderscoreOk(std::string_view s) {
  // saw is the kind of the previous character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. So "1_000" and "0x_1f" pass, while "1__0",
  // "1_.5" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ToLower(s[1]) == 'b' || ToLower(s[1]) == 'o' || ToLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = ToLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && ToLower(s[i]) >= 'a' && ToLower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned integer with a base prefix (0x, 0o, 0b, or 0 for octal).
std::optional<uint64_t> ParseUint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && ToLower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && ToLower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && ToLower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // A lone "0" leaves nothing to loop over and gives 0; "010" gives 8. A bare "0x" also lands
      // here and fails, since x is no octal digit.
      base = 8, s.remove_prefix(1);
    }
  }
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (ToLower(c) >= 'a' && ToLower(c) <= 'z') {
      d = static_cast<unsigned>(ToLower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    // Tests for overflow before it can happen. With n at 1844674407370955161 in base 10, a next
    // digit of 5 reaches UINT64_MAX and passes, while 6 is refused.
    if (n > (UINT64_MAX - d) / base) return std::nullopt;
    n = n * base + d;
  }
  // Checks s0, not s, because an underscore right after the base prefix is legal only while the
  // prefix is still visible.
  if (underscores && !UnderscoreOk(s0)) return std::nullopt;
  return n;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const std::optional<uint64_t> u = ParseUint(s);
  if (!u) return std::nullopt;
  // The magnitude 2^63 fits only as a negative number, so it is refused without a minus and
  // allowed with one. Negating in unsigned arithmetic avoids signed overflow for that value.
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (!neg && *u >= kCutoff) return std::nullopt;
  if (neg && *u > kCutoff) return std::nullopt;
  if (neg) return static_cast<int64_t>(~*u + 1);
  return static_cast<int64_t>(*u);
}

std::optional<double> ParseFloat(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  bool hex = false;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' && ToLower(s[1]) == 'x') {
    hex = true;
    i = 2;
  }
  // Collects the number without sign, 0x and underscores, none of which from_chars would take
  // here. "0x1p4" becomes "1p4", read in hex format as 16.
  std::string clean;
  bool underscores = false;
  bool saw_dot = false;
  bool saw_digits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      clean += c;
    } else if ((c >= '0' && c <= '9') || (hex && Unhex(c) >= 0)) {
      saw_digits = true;
      clean += c;
    } else {
      break;
    }
  }
  if (!saw_digits) return std::nullopt;
  bool saw_exp = false;
  if (i < s.size() && ToLower(s[i]) == (hex ? 'p' : 'e')) {
    saw_exp = true;
    clean += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    bool exp_digits = false;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        exp_digits = true;
        clean += s[i];
      }
    }
    if (!exp_digits) return std::nullopt;
  }
  // A hexadecimal float needs its p exponent.
  if (hex && !saw_exp) return std::nullopt;
  if (i != s.size()) return std::nullopt;
  if (underscores && !UnderscoreOk(s)) return std::nullopt;
  double v = 0;
  const auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), v, fmt);
  // from_chars reports too large and too small alike and leaves v unchanged. strtod returns
  // infinity for "1e400", which is refused, and a value at or near zero for "1e-400", which is
  // kept.
  if (result.ec == std::errc::result_out_of_range) {
    v = std::strtod((hex ? "0x" + clean : clean).c_str(),
                    nullptr);  // tells overflow from underflow
    if (std::isinf(v)) return std::nullopt;
  } else if (result.ec != std::errc() || result.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

bool ContainsAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> Unquote(std::string_view in) {
  if (in.size() < 2 || in.back() != in.front()) return std::nullopt;
  const char quote = in.front();
  std::string_view body = in.substr(1, in.size() - 2);
  std::string out;
  if (quote == '`') {
    for (const char c : body) {
      if (c == '`') return std::nullopt;
      // Raw strings take everything literally except carriage returns, which are dropped.
      if (c != '\r') out += c;
    }
    return out;
  }
  if (quote != '"') return std::nullopt;
  while (!body.empty()) {
    if (body[0] == '\n') return std::nullopt;
    const std::optional<Char> c = UnquoteChar(body, quote);
    if (!c) return std::nullopt;
    if (c->value < 0x80 || !c->multibyte) {
      out += static_cast<char>(c->value);
    } else {
      AppendRune(out, c->value);
    }
  }
  return out;
}

// Sets the flags of n but never clears them, and reads them back to choose the next step, so they
// must be false on entry.
Status ReadNumber(NumberNode& n, ItemType type) {
  const std::string& text = n.text;
  if (type == ItemType::kCharConstant) {
    std::string_view rest = std::string_view(text).substr(1);
    const std::optional<Char> c = UnquoteChar(rest, text[0]);
    if (!c) return Error("invalid syntax");
    // After one character only the closing quote may be left. 'a' sets all three values to 97,
    // while 'ab' leaves "b'" and fails.
    if (rest != "'") return Error("malformed character constant: " + text);
    n.is_int = n.is_uint = n.is_float = true;
    n.int_value = c->value;
    n.uint_value = static_cast<uint64_t>(c->value);
    n.float_value = c->value;
    return Ok();
  }
  // ScanNumber lets a trailing i through in a plain number such as "3i", so the text is checked as
  // well as the type.
  if (type == ItemType::kComplex || (!text.empty() && text.back() == 'i')) {
    return Error("illegal number syntax: " + Quote(text));  // complex constants are not supported
  }
  if (const std::optional<uint64_t> u = ParseUint(text)) {
    n.is_uint = true;
    n.uint_value = *u;
  }
  if (const std::optional<int64_t> i = ParseInt(text)) {
    n.is_int = true;
    n.int_value = *i;
    // ParseUint takes no sign, so a signed integer other than zero is never marked unsigned here:
    // "+5" is int and float only.
    if (*i == 0) n.is_uint = true, n.uint_value = 0;  // "-0"
  }
  if (n.is_int) {
    n.is_float = true;
    n.float_value = static_cast<double>(n.int_value);
  } else if (n.is_uint) {
    n.is_float = true;
    n.float_value = static_cast<double>(n.uint_value);
  } else if (const std::optional<double> f = ParseFloat(text)) {
    // Plain digits that only ParseFloat could read, such as 18446744073709551616, are an error
    // rather than being rounded to a float.
    if (!ContainsAny(text, ".eEpP")) return Error("integer overflow: " + Quote(text));
    n.is_float = true;
    n.float_value = *f;
    // A float with a whole value also counts as an integer: 1e3 sets all three, 1.5 only the
    // float, 1e19 float and unsigned. The range test must come first, since casting a double that
    // does not fit is undefined; the upper bound is excluded because 2^63 itself does not fit.
    if (*f >= -9223372036854775808.0 && *f < 9223372036854775808.0 &&
        static_cast<double>(static_cast<int64_t>(*f)) == *f) {
      n.is_int = true;
      n.int_value = static_cast<int64_t>(*f);
    }
    if (*f >= 0 && *f < 18446744073709551616.0 &&
        static_cast<double>(static_cast<uint64_t>(*f)) == *f) {
      n.is_uint = true;
      n.uint_value = static_cast<uint64_t>(*f);
    }
  }
  if (!n.is_int && !n.is_uint && !n.is_float) {
    return Error("illegal number syntax: " + Quote(text));
  }
  return Ok();
}

}  // namespace platform::tmpl::internal
