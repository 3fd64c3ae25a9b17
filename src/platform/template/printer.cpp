/*
 * Turns a Value into text for one verb and appends it to buf. PrintArg settles nil and the verbs
 * 'T' and 'p', then PrintValue picks a formatter by kind; lists, maps and records write their own
 * brackets and recurse for their elements. The formatters read flags, width and precision from f_,
 * which must be set beforehand, and pass their text through Pad or WritePadding. Because one set
 * of flags serves all elements of a container, a formatter that switches off zero padding has to
 * restore it before returning.
 */
#include "platform/template/printer.h"

#include <algorithm>

#include "platform/template/float.h"
#include "platform/template/quote.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

// Entry 16, after the sixteen digits, is the letter of the hexadecimal prefix. FmtInteger and
// FmtSx take both digits and prefix from the same table, so their case always agrees.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

}  // namespace

// A count of zero or less writes nothing, so callers can pass width minus length unchecked. Zeros
// are used only on the left; after a number they would change its value.
void Printer::WritePadding(int n) {
  if (n <= 0) return;
  buf.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!f_.wid_present || f_.wid == 0) {
    buf += s;
    return;
  }
  // Width counts runes, not bytes: "é" at width 3 gets two blanks. Text longer than the width
  // gives a negative count here and is written whole.
  const int width = f_.wid - static_cast<int>(RuneCount(s));
  if (!f_.minus) {
    WritePadding(width);
    buf += s;
  } else {
    buf += s;
    WritePadding(width);
  }
}

// Writes the marker for a verb that does not fit the value: 'd' on the string "hi" gives
// %!d(string=hi), and a null pointer or nil value gives %!d(<nil>). The value is printed with 'v',
// which every kind accepts, so this cannot call itself again.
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

// A nil argument is handled here, with padding and a check of the verb. A nil inside a container
// goes straight to PrintValue instead and prints unpadded whatever the verb is.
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
    // The type name goes through FmtS, so precision can cut it and width pads it like any string.
    FmtS(TypeName(arg));
    return;
  }
  if (verb == 'p') {
    BadVerb(verb, &arg);
    return;
  }
  PrintValue(arg, verb, 0);
}

// Containers hand verb and flags down unchanged, so width applies to each element and not to the
// whole: 1 and 2 with verb 'd' and width 3 give "[  1   2]".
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
      // Value::Map is an ordered map, so the entries come out sorted by key and the output is
      // stable.
      for (const auto& [key, item] : v.map()) {
        if (!first) buf += f_.sharp_v ? ", " : " ";
        first = false;
        // Keys are formatted with the same verb as the items. With 'd', the entry "a": 1 prints as
        // %!d(string=a):1.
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
  // The cast keeps the bits of a negative number. FmtInteger gets the sign back from them, while
  // the rune formatters see a value far above the largest rune.
  const auto u = static_cast<uint64_t>(arg.int_value());
  switch (verb) {
    case 'v':
    case 'd':
      FmtInteger(u, 10, true, verb, kLowerDigits);
      return;
    case 'b':
      FmtInteger(u, 2, true, verb, kLowerDigits);
      return;
    case 'o':
    case 'O':
      FmtInteger(u, 8, true, verb, kLowerDigits);
      return;
    case 'x':
      FmtInteger(u, 16, true, verb, kLowerDigits);
      return;
    case 'X':
      FmtInteger(u, 16, true, verb, kUpperDigits);
      return;
    case 'c':
      FmtC(u);
      return;
    case 'q':
      FmtQc(u);
      return;
    case 'U':
      FmtUnicode(u);
      return;
    default:
      BadVerb(verb, &arg);
      return;
  }
}

// Collects the characters backwards, lowest digit first, then prefix and sign, and reverses once
// at the end. 255 in base 16 with the sharp flag grows as "ff", "ffx", "ffx0" and ends as "0xff".
void Printer::FmtInteger(uint64_t u, int base, bool is_signed, int32_t verb, const char* digits) {
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude does not
  // fit the signed type.
  if (negative) u = ~u + 1;
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // Zero with an explicit precision of 0 has no digits at all. Only the width is filled, and
    // with blanks, since zeros would look like a number.
    if (prec == 0 && u == 0) {
      const bool old_zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.wid_present) {
    // Zero padding becomes a minimum digit count, which puts the sign in front of the zeros: -42
    // at width 6 needs 5 digits and gives "-00042". An explicit precision takes the branch above
    // instead, and the zero flag then has no effect.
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
      // The octal prefix is a single 0, left out when the number already starts with one, as 0
      // itself does or a number filled up by precision.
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
  // Any zeros wanted are already among the digits, so what is left of the width must be blanks.
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(rev);
  f_.zero = old_zero;
}

void Printer::FmtC(uint64_t u) {
  // Negative integers arrive here as huge unsigned values, so they become kRuneError too.
  const int32_t r = u > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(u);
  std::string s;
  AppendRune(s, r);
  Pad(s);
}

void Printer::FmtQc(uint64_t u) {
  const int32_t r = u > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(u);
  Pad(QuoteRune(r, f_.plus));
}

// Writes at least four digits, or more if the precision asks for it: 0x41 gives "U+0041", and with
// the sharp flag "U+0041 'A'". It is built backwards like FmtInteger, so the quoted rune goes in
// first.
void Printer::FmtUnicode(uint64_t u) {
  int prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string rev;
  if (f_.sharp && u <= static_cast<uint64_t>(kMaxRune) && IsPrint(static_cast<int32_t>(u))) {
    std::string quoted = " '";
    AppendRune(quoted, static_cast<int32_t>(u));
    quoted += '\'';
    // The bytes are reversed here and once more below, which leaves a multi-byte rune in its
    // proper order.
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

// Chooses the precision used when none was given: 6 for the 'f' and 'e' forms, and -1, meaning
// unset, for the rest.
void Printer::FmtFloatVerb(const Value& arg, int32_t verb) {
  const double v = arg.float_value();
  switch (verb) {
    case 'v':
      FmtFloat(v, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(v, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'e':
    case 'E':
      FmtFloat(v, static_cast<char>(verb), 6);
      return;
    case 'F':
      FmtFloat(v, 'f', 6);
      return;
    default:
      BadVerb(verb, &arg);
      return;
  }
}

void Printer::FmtFloat(double v, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  std::string num = FormatFloat(v, verb, prec);
  // From here on num[0] is always a sign or a blank and num[1] the first character of the number.
  // The tests below rely on that.
  if (num[0] != '-' && num[0] != '+') num.insert(0, 1, '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinity and NaN are never filled with zeros. NaN also drops its sign unless plus or space
  // asks for one, while infinity keeps it.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool old_zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old_zero;
    return;
  }
  // The sharp flag forces a decimal point and, for the listed verbs, keeps trailing zeros up to
  // the precision, or six significant digits if unset: "+1.5" with 'g' has used two, so four zeros
  // follow and give 1.50000.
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
      // The exponent is set aside so that the zeros land before it. In hexadecimal output 'e' is a
      // digit, and only 'p' starts the exponent.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      // A lone 0 has no nonzero digit for the loop to count, so it is counted here and becomes
      // 0.00000, not one zero longer.
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    for (; digits > 0; --digits) num += '0';
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // The sign must come before the zeros: -1.5 at width 8 becomes "-00001.5".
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
  // The '0' flag does not apply to text: it is padded with blanks.
  const bool old_zero = f_.zero;
  f_.zero = false;
  FmtText(arg, s, verb);
  f_.zero = old_zero;
}

void Printer::FmtText(const Value& arg, const std::string& s, int32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return;
    case 's':
      FmtS(s);
      return;
    case 'x':
      FmtSx(s, kLowerDigits);
      return;
    case 'X':
      FmtSx(s, kUpperDigits);
      return;
    case 'q':
      FmtQ(s);
      return;
    default:
      BadVerb(verb, &arg);
      return;
  }
}

// Precision counts runes, and the cut falls at the start of a rune: "héllo" with precision 2 gives
// "hé". The loop advances by the decoded width, so that must be at least 1 for non-empty input.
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

// Precision limits input bytes here, not runes or output digits. The output goes straight into buf
// without Pad, so its length is worked out first: "hi" with space and sharp is "0x68 0x69", 2 * 2
// * 2 + 1 = 9 characters. Without the space flag a single prefix covers the whole string.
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
  // Cutting before quoting keeps the closing quote and never splits an escape.
  const std::string t = Truncate(s);
  if (f_.sharp && CanBackquote(t)) {
    Pad("`" + t + "`");
    return;
  }
  Pad(QuoteWith(t, '"', f_.plus));
}

std::string TypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      return "<nil>";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kFloat:
      return "float64";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kList:
      return "[]interface {}";
    case Value::Kind::kMap:
      return "map[string]interface {}";
    case Value::Kind::kRecord:
      return v.record().type_name;
  }
  return "";
}

}  // namespace platform::tmpl::internal
