/*
 * Implements print, println and printf by appending to the buf of a Printer made for one call.
 * DoPrintf walks the format once: for each '%' it clears the flags, then reads flags, argument
 * index, width, precision and verb in that order, and leaves the value itself to PrintArg.
 * Mistakes in a format are not returned as errors but written into the text, and the walk goes on
 * where it can.
 */
#include "platform/template/format.h"

#include "platform/template/printer.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

// Widths, precisions and argument indexes beyond this are refused.
constexpr int kMaxNumber = 1'000'000;

// Reads a decimal number at s[i, end); refuses one past kMaxNumber.
bool ParseNum(std::string_view s, size_t& i, size_t end, int& num) {
  num = 0;
  if (i >= end) return false;
  bool is_num = false;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before a further digit is added, so num stays at or below 10,000,009 and cannot
    // overflow. Moving i to end makes DoPrintf run out of format and report %!(NOVERB).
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

// The argument is used up even when it is no fitting integer, so "%*d" with "x" and 7 reports the
// bad width and still prints 7. Negative numbers pass; DoPrintf deals with them.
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

}  // namespace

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

// Reads an argument index "[n]" at format[i]; returns whether one was found.
bool Printer::ArgNumber(int& arg_num, std::string_view format, size_t& i, int num_args) {
  if (i >= format.size() || format[i] != '[') return false;
  // Set even when the index turns out bad, and it silences the EXTRA report for the whole format.
  reordered_ = true;
  std::string_view rest = format.substr(i);
  int index = 0;
  // Without a closing bracket only the '[' is skipped.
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
          // Indexes count from 1 in the format, so "[0]" gives -1 and fails the range test below.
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
  // A well-formed index that is out of range still counts as found; the cleared good_arg_num_ is
  // what turns the verb into BADINDEX.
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
      // A negative width from an argument means left alignment: -5 acts like "%-5d", so zero
      // padding goes too.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      f_.wid_present = ParseNum(format, i, end, f_.wid);
      // An index must stand right before '*' or the verb, so "%[1]5d" is a bad index.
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
        // A point without digits means precision 0, so "%.f" prints no decimals.
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }
    // Picks up an index that follows width or precision, as the "[1]" in "%[2]*[1]d".
    if (!after_index) after_index = ArgNumber(arg_num, format, i, num_args);
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }
    const Rune verb = DecodeRune(format.substr(i));
    i += verb.width;
    // "%%" is handled before the argument checks and uses up no argument.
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
      // For %v, '#' and '+' select another form of the whole value, so they move to flags of their
      // own.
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
  // Once an index was used, arg_num no longer tells which arguments were left out.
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

std::string Sprint(std::span<const Value> args) {
  Printer p;
  p.DoPrint(args);
  // buf is a member, so without the move the return would copy it.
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

}  // namespace platform::tmpl::internal
