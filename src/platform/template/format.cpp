#include "platform/template/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";
constexpr char kLowerHex[] = "0123456789abcdef";
// Widths, precisions and argument indexes beyond this are refused.
constexpr int kMaxNumber = 1'000'000;

void AppendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kLowerHex[c >> 4];
  out += kLowerHex[c & 0xF];
}

void AppendEscapedRune(std::string& out, int32_t r, char quote, bool ascii_only) {
  if (r == quote || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  const int digits = r < 0x10000 ? 4 : 8;
  out += r < 0x10000 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out(1, quote);
  for (size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    if (rune.width == 1 && rune.r == kRuneError) {
      AppendHexByte(out, static_cast<unsigned char>(s[i]));
    } else {
      AppendEscapedRune(out, rune.r, quote, ascii_only);
    }
    i += rune.width;
  }
  out += quote;
  return out;
}

std::string QuoteRuneWith(int32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    i += rune.width;
    if (rune.width > 1) {
      if (rune.r == 0xFEFF) return false;
      continue;
    }
    if (rune.r == kRuneError) return false;
    if ((rune.r < ' ' && rune.r != '\t') || rune.r == '`' || rune.r == 0x7F) return false;
  }
  return true;
}

std::string ToChars(double v, std::chars_format fmt, int prec) {
  std::string buf(static_cast<size_t>(400 + std::max(prec, 0)), '\0');
  char* const first = buf.data();
  char* const last = first + buf.size();
  const auto result =
      prec < 0 ? std::to_chars(first, last, v, fmt) : std::to_chars(first, last, v, fmt, prec);
  buf.resize(static_cast<size_t>(result.ptr - first));
  return buf;
}

std::string FmtE(bool neg, const std::string& d, int dp, int prec, char ch) {
  std::string out = neg ? "-" : "";
  out += d.empty() ? '0' : d[0];
  if (prec > 0) {
    out += '.';
    int i = 1;
    const int m = std::min(static_cast<int>(d.size()), prec + 1);
    if (i < m) {
      out.append(d, 1, static_cast<size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  out += ch;
  int exp = d.empty() ? 0 : dp - 1;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

std::string FmtF(bool neg, const std::string& d, int dp, int prec) {
  std::string out = neg ? "-" : "";
  const int nd = static_cast<int>(d.size());
  if (dp > 0) {
    int m = std::min(nd, dp);
    out.append(d, 0, static_cast<size_t>(m));
    for (; m < dp; ++m) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      const int j = dp + i - 1;
      out += (j >= 0 && j < nd) ? d[static_cast<size_t>(j)] : '0';
    }
  }
  return out;
}

std::string FmtG(double a, bool neg, int prec, char fmt) {
  const bool shortest = prec < 0;
  if (!shortest && prec == 0) prec = 1;
  std::string d;
  int dp = 0;
  if (a != 0) {
    const std::string s = ToChars(a, std::chars_format::scientific, shortest ? -1 : prec - 1);
    const size_t e = s.find('e');
    for (size_t i = 0; i < e; ++i) {
      if (s[i] != '.') d += s[i];
    }
    while (!d.empty() && d.back() == '0') d.pop_back();
    dp = std::stoi(s.substr(e + 1)) + 1;
  }
  const int nd = static_cast<int>(d.size());
  if (shortest) prec = nd;
  int eprec = prec;
  if (eprec > nd && nd >= dp) eprec = nd;
  if (shortest) eprec = 6;
  const int exp = dp - 1;
  if (exp < -4 || exp >= eprec) {
    if (prec > nd) prec = nd;
    return FmtE(neg, d, dp, prec - 1, fmt == 'g' ? 'e' : 'E');
  }
  if (prec > dp) prec = nd;
  return FmtF(neg, d, dp, std::max(prec - dp, 0));
}

std::string FmtB(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  if (exp == 0) {
    ++exp;
  } else {
    mant |= uint64_t{1} << 52;
  }
  exp += -1023 - 52;
  std::string out = (bits >> 63) ? "-" : "";
  out += std::to_string(mant);
  out += 'p';
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
  return out;
}

std::string FmtX(double v, int prec, char fmt) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  if (exp == 0) {
    ++exp;
  } else {
    mant |= uint64_t{1} << 52;
  }
  exp += -1023;
  if (mant == 0) exp = 0;
  mant <<= 60 - 52;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec * 4);
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperDigits : kLowerDigits;
  std::string out = (bits >> 63) ? "-" : "";
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;
  bool sharp_v = false;
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

class Printer {
 public:
  std::string buf;

  void DoPrint(std::span<const Value> args);
  void DoPrintln(std::span<const Value> args);
  void DoPrintf(std::string_view format, std::span<const Value> args);
  void PrintArg(const Value& arg, int32_t verb);

 private:
  void PrintValue(const Value& v, int32_t verb, int depth);
  void BadVerb(int32_t verb, const Value* arg);
  void WritePadding(int n);
  void Pad(std::string_view s);
  void FmtBool(const Value& arg, int32_t verb);
  void FmtIntegerVerb(const Value& arg, int32_t verb);
  void FmtInteger(uint64_t u, int base, bool is_signed, int32_t verb, const char* digits);
  void FmtC(uint64_t u);
  void FmtQc(uint64_t u);
  void FmtUnicode(uint64_t u);
  void FmtFloatVerb(const Value& arg, int32_t verb);
  void FmtFloat(double v, char verb, int prec);
  void FmtStringVerb(const Value& arg, int32_t verb);
  std::string Truncate(std::string_view s) const;
  void FmtS(std::string_view s);
  void FmtSx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);

  bool ArgNumber(int& arg_num, std::string_view format, size_t& i, int num_args);

  Flags f_;
  bool reordered_ = false;
  bool good_arg_num_ = true;
};

void Printer::WritePadding(int n) {
  if (n <= 0) return;
  buf.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!f_.wid_present || f_.wid == 0) {
    buf += s;
    return;
  }
  const int width = f_.wid - static_cast<int>(RuneCount(s));
  if (!f_.minus) {
    WritePadding(width);
    buf += s;
  } else {
    buf += s;
    WritePadding(width);
  }
}

void Printer::BadVerb(int32_t verb, const Value* arg) {
  buf += "%!";
  AppendRune(buf, verb);
  buf += '(';
  if (arg != nullptr && !arg->is_nil()) {
    buf += TypeName(*arg);
    buf += '=';
    PrintArg(*arg, 'v');
  } else {
    buf += "<nil>";
  }
  buf += ')';
}

void Printer::PrintArg(const Value& arg, int32_t verb) {
  if (arg.is_nil()) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(verb, nullptr);
    }
    return;
  }
  if (verb == 'T') {
    FmtS(TypeName(arg));
    return;
  }
  if (verb == 'p') {
    BadVerb(verb, &arg);
    return;
  }
  PrintValue(arg, verb, 0);
}

void Printer::PrintValue(const Value& v, int32_t verb, int depth) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      buf += f_.sharp_v ? "interface {}(nil)" : "<nil>";
      return;
    case Value::Kind::kBool:
      FmtBool(v, verb);
      return;
    case Value::Kind::kInt:
      FmtIntegerVerb(v, verb);
      return;
    case Value::Kind::kFloat:
      FmtFloatVerb(v, verb);
      return;
    case Value::Kind::kString:
      FmtStringVerb(v, verb);
      return;
    case Value::Kind::kList: {
      buf += f_.sharp_v ? "[]interface {}{" : "[";
      bool first = true;
      for (const Value& item : v.list()) {
        if (!first) buf += f_.sharp_v ? ", " : " ";
        first = false;
        PrintValue(item, verb, depth + 1);
      }
      buf += f_.sharp_v ? "}" : "]";
      return;
    }
    case Value::Kind::kMap: {
      buf += f_.sharp_v ? "map[string]interface {}{" : "map[";
      bool first = true;
      for (const auto& [key, item] : v.map()) {
        if (!first) buf += f_.sharp_v ? ", " : " ";
        first = false;
        PrintValue(Value(key), verb, depth + 1);
        buf += ':';
        PrintValue(item, verb, depth + 1);
      }
      buf += f_.sharp_v ? "}" : "]";
      return;
    }
    case Value::Kind::kRecord: {
      const Value::Record& record = v.record();
      if (f_.sharp_v) buf += record.type_name;
      buf += '{';
      bool first = true;
      for (const Value::Field& field : record.fields) {
        if (!first) buf += f_.sharp_v ? ", " : " ";
        first = false;
        if (f_.plus_v || f_.sharp_v) {
          buf += field.name;
          buf += ':';
        }
        PrintValue(field.value, verb, depth + 1);
      }
      buf += '}';
      return;
    }
  }
}

void Printer::FmtBool(const Value& arg, int32_t verb) {
  if (verb == 't' || verb == 'v') {
    Pad(arg.bool_value() ? "true" : "false");
  } else {
    BadVerb(verb, &arg);
  }
}

void Printer::FmtIntegerVerb(const Value& arg, int32_t verb) {
  const auto u = static_cast<uint64_t>(arg.int_value());
  switch (verb) {
    case 'v':
    case 'd': FmtInteger(u, 10, true, verb, kLowerDigits); return;
    case 'b': FmtInteger(u, 2, true, verb, kLowerDigits); return;
    case 'o':
    case 'O': FmtInteger(u, 8, true, verb, kLowerDigits); return;
    case 'x': FmtInteger(u, 16, true, verb, kLowerDigits); return;
    case 'X': FmtInteger(u, 16, true, verb, kUpperDigits); return;
    case 'c': FmtC(u); return;
    case 'q': FmtQc(u); return;
    case 'U': FmtUnicode(u); return;
    default: BadVerb(verb, &arg); return;
  }
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, int32_t verb, const char* digits) {
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = ~u + 1;
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {
      const bool old_zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.wid_present) {
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;
  }
  std::string rev;
  do {
    rev += digits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(rev.size()) < prec) rev += '0';
  if (f_.sharp) {
    if (base == 2) {
      rev += "b0";
    } else if (base == 8) {
      if (rev.back() != '0') rev += '0';
    } else if (base == 16) {
      rev += digits[16];
      rev += '0';
    }
  }
  if (verb == 'O') rev += "o0";
  if (negative) {
    rev += '-';
  } else if (f_.plus) {
    rev += '+';
  } else if (f_.space) {
    rev += ' ';
  }
  std::reverse(rev.begin(), rev.end());
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(rev);
  f_.zero = old_zero;
}

void Printer::FmtC(uint64_t u) {
  const int32_t r = u > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(u);
  std::string s;
  AppendRune(s, r);
  Pad(s);
}

void Printer::FmtQc(uint64_t u) {
  const int32_t r = u > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(u);
  Pad(QuoteRuneWith(r, f_.plus));
}

void Printer::FmtUnicode(uint64_t u) {
  int prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string rev;
  if (f_.sharp && u <= static_cast<uint64_t>(kMaxRune) && IsPrint(static_cast<int32_t>(u))) {
    std::string quoted = " '";
    AppendRune(quoted, static_cast<int32_t>(u));
    quoted += '\'';
    rev.assign(quoted.rbegin(), quoted.rend());
  }
  do {
    rev += kUpperDigits[u & 0xF];
    --prec;
    u >>= 4;
  } while (u != 0);
  for (; prec > 0; --prec) rev += '0';
  rev += "+U";
  std::reverse(rev.begin(), rev.end());
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(rev);
  f_.zero = old_zero;
}

void Printer::FmtFloatVerb(const Value& arg, int32_t verb) {
  const double v = arg.float_value();
  switch (verb) {
    case 'v': FmtFloat(v, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloat(v, static_cast<char>(verb), -1); return;
    case 'f':
    case 'e':
    case 'E': FmtFloat(v, static_cast<char>(verb), 6); return;
    case 'F': FmtFloat(v, 'f', 6); return;
    default: BadVerb(verb, &arg); return;
  }
}

void Printer::FmtFloat(double v, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  std::string num = FormatFloat(v, verb, prec);
  if (num[0] != '-' && num[0] != '+') num.insert(0, 1, '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    const bool old_zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old_zero;
    return;
  }
  if (f_.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    for (; digits > 0; --digits) num += '0';
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      buf += num[0];
      WritePadding(f_.wid - static_cast<int>(num.size()));
      buf.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void Printer::FmtStringVerb(const Value& arg, int32_t verb) {
  const std::string& s = arg.string_value();
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return;
    case 's': FmtS(s); return;
    case 'x': FmtSx(s, kLowerDigits); return;
    case 'X': FmtSx(s, kUpperDigits); return;
    case 'q': FmtQ(s); return;
    default: BadVerb(verb, &arg); return;
  }
}

std::string Printer::Truncate(std::string_view s) const {
  if (f_.prec_present) {
    int n = f_.prec;
    for (size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).width) {
      if (--n < 0) return std::string(s.substr(0, i));
    }
  }
  return std::string(s);
}

void Printer::FmtS(std::string_view s) { Pad(Truncate(s)); }

void Printer::FmtSx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf += '0';
    buf += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf += ' ';
      if (f_.sharp) {
        buf += '0';
        buf += digits[16];
      }
    }
    const auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf += digits[c >> 4];
    buf += digits[c & 0xF];
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FmtQ(std::string_view s) {
  const std::string t = Truncate(s);
  if (f_.sharp && CanBackquote(t)) {
    Pad("`" + t + "`");
    return;
  }
  Pad(QuoteWith(t, '"', f_.plus));
}

void Printer::DoPrint(std::span<const Value> args) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool is_string = args[i].kind() == Value::Kind::kString;
    if (i > 0 && !is_string && !prev_string) buf += ' ';
    f_ = Flags();
    PrintArg(args[i], 'v');
    prev_string = is_string;
  }
}

void Printer::DoPrintln(std::span<const Value> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) buf += ' ';
    f_ = Flags();
    PrintArg(args[i], 'v');
  }
  buf += '\n';
}

// Reads a decimal number at s[i, end); refuses one past kMaxNumber.
bool ParseNum(std::string_view s, size_t& i, size_t end, int& num) {
  num = 0;
  if (i >= end) return false;
  bool is_num = false;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (num > kMaxNumber) {
      i = end;
      num = 0;
      return false;
    }
    num = num * 10 + (s[i] - '0');
    is_num = true;
  }
  return is_num;
}

bool IntFromArg(std::span<const Value> args, int& arg_num, int& num) {
  num = 0;
  bool is_int = false;
  if (arg_num < static_cast<int>(args.size())) {
    const Value& arg = args[static_cast<size_t>(arg_num)];
    if (arg.kind() == Value::Kind::kInt && arg.int_value() >= -kMaxNumber &&
        arg.int_value() <= kMaxNumber) {
      num = static_cast<int>(arg.int_value());
      is_int = true;
    }
    ++arg_num;
  }
  return is_int;
}

// Reads an argument index "[n]" at format[i]; returns whether one was found.
bool Printer::ArgNumber(int& arg_num, std::string_view format, size_t& i, int num_args) {
  if (i >= format.size() || format[i] != '[') return false;
  reordered_ = true;
  std::string_view rest = format.substr(i);
  int index = 0;
  size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] == ']') {
        size_t k = 1;
        int n = 0;
        const bool is_num = ParseNum(rest, k, j, n);
        if (!is_num || k != j) {
          wid = j + 1;
        } else {
          index = n - 1;
          wid = j + 1;
          ok = true;
        }
        break;
      }
    }
  }
  i += wid;
  if (ok && index >= 0 && index < num_args) {
    arg_num = index;
    return true;
  }
  good_arg_num_ = false;
  return ok;
}

void Printer::DoPrintf(std::string_view format, std::span<const Value> args) {
  const size_t end = format.size();
  const int num_args = static_cast<int>(args.size());
  int arg_num = 0;
  bool after_index = false;
  reordered_ = false;
  for (size_t i = 0; i < end;) {
    good_arg_num_ = true;
    const size_t last = i;
    while (i < end && format[i] != '%') ++i;
    if (i > last) buf += format.substr(last, i - last);
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags();
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }
    after_index = ArgNumber(arg_num, format, i, num_args);
    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = IntFromArg(args, arg_num, f_.wid);
      if (!f_.wid_present) buf += "%!(BADWIDTH)";
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      f_.wid_present = ParseNum(format, i, end, f_.wid);
      if (after_index && f_.wid_present) good_arg_num_ = false;
    }
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;
      after_index = ArgNumber(arg_num, format, i, num_args);
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = IntFromArg(args, arg_num, f_.prec);
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf += "%!(BADPREC)";
        after_index = false;
      } else {
        f_.prec_present = ParseNum(format, i, end, f_.prec);
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }
    if (!after_index) after_index = ArgNumber(arg_num, format, i, num_args);
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }
    const Rune verb = DecodeRune(format.substr(i));
    i += verb.width;
    if (verb.r == '%') {
      buf += '%';
    } else if (!good_arg_num_) {
      buf += "%!";
      AppendRune(buf, verb.r);
      buf += "(BADINDEX)";
    } else if (arg_num >= num_args) {
      buf += "%!";
      AppendRune(buf, verb.r);
      buf += "(MISSING)";
    } else {
      if (verb.r == 'v') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(args[static_cast<size_t>(arg_num)], verb.r);
      ++arg_num;
    }
  }
  if (!reordered_ && arg_num < num_args) {
    f_ = Flags();
    buf += "%!(EXTRA ";
    for (size_t k = static_cast<size_t>(arg_num); k < args.size(); ++k) {
      if (k > static_cast<size_t>(arg_num)) buf += ", ";
      if (args[k].is_nil()) {
        buf += "<nil>";
      } else {
        buf += TypeName(args[k]);
        buf += '=';
        PrintArg(args[k], 'v');
      }
    }
    buf += ')';
  }
}

}  // namespace

std::string TypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil: return "<nil>";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kInt: return "int";
    case Value::Kind::kFloat: return "float64";
    case Value::Kind::kString: return "string";
    case Value::Kind::kList: return "[]interface {}";
    case Value::Kind::kMap: return "map[string]interface {}";
    case Value::Kind::kRecord: return v.record().type_name;
  }
  return "";
}

std::string Sprint(std::span<const Value> args) {
  Printer p;
  p.DoPrint(args);
  return std::move(p.buf);
}

std::string Sprintln(std::span<const Value> args) {
  Printer p;
  p.DoPrintln(args);
  return std::move(p.buf);
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  Printer p;
  p.DoPrintf(format, args);
  return std::move(p.buf);
}

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }

std::string FormatRuneU(int32_t r) {
  std::string hex;
  auto u = static_cast<uint32_t>(r);
  do {
    hex += kUpperDigits[u & 0xF];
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

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  switch (fmt) {
    case 'b': return FmtB(v);
    case 'x':
    case 'X': return FmtX(v, prec, fmt);
    case 'e':
    case 'E': {
      std::string s = ToChars(a, std::chars_format::scientific, prec);
      if (fmt == 'E') std::replace(s.begin(), s.end(), 'e', 'E');
      return neg ? "-" + s : s;
    }
    case 'f': {
      const std::string s = ToChars(a, std::chars_format::fixed, prec);
      return neg ? "-" + s : s;
    }
    default: return FmtG(a, neg, prec, fmt == 'G' ? 'G' : 'g');
  }
}

}  // namespace platform::tmpl::internal
