/*
 * Turns a double into text for the printf float verbs. FormatFloat settles NaN and the infinities
 * first, then picks a route by verb: 'b', 'x' and 'X' are built from the raw IEEE 754 bits, the
 * rest from decimal digits made by std::to_chars. The general form takes those digits apart and
 * lays them out anew, with an exponent or without. The helpers share no state; sign, digits and
 * point position travel as parameters.
 */
#include "platform/template/float.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace platform::tmpl::internal {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// The largest double has 309 digits before the point, so 400 plus prec leaves room for any fixed
// form. to_chars writes no terminator; result.ptr gives the true length.
std::string ToChars(double v, std::chars_format fmt, int prec) {
  std::string buf(static_cast<size_t>(400 + std::max(prec, 0)), '\0');
  char* const first = buf.data();
  char* const last = first + buf.size();
  const auto result =
      prec < 0 ? std::to_chars(first, last, v, fmt) : std::to_chars(first, last, v, fmt, prec);
  buf.resize(static_cast<size_t>(result.ptr - first));
  return buf;
}

// Here d holds significant digits without a point and dp says where the point goes, so the value
// is 0.d times ten to dp. With d = "123" and dp = 3 the result is 1.23e+02. Missing digits become
// zeros, but nothing is rounded, so d must already be rounded.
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
  // Zero has no digits and dp = 0; without this case its exponent would come out as -1.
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
      // j is the place in d of the i-th digit after the point, negative for zeros that precede the
      // digits. For 0.0001, d = "1" and dp = -3, so j runs -3, -2, -1, 0.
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
    // prec counts significant digits here, while to_chars counts those after the point, hence the
    // minus one.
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
  // With the shortest form the limit is 6: 100000 has exp 5 and stays plain, 1000000 has exp 6 and
  // becomes 1e+06.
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
  // A subnormal has no implicit leading bit and shares the exponent of the smallest normal number.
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
    // Rounds half to even: extra holds the dropped bits, and an odd kept digit tips an exact tie
    // upwards. 1.5 with prec 0 goes from 1 to 2, which the step below turns into 0x1p+01.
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

}  // namespace

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // signbit also sees the sign of -0.0, which a test for v < 0 would lose.
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  switch (fmt) {
    case 'b':
      return FmtB(v);
    case 'x':
    case 'X':
      return FmtX(v, prec, fmt);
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
    default:
      return FmtG(a, neg, prec, fmt == 'G' ? 'G' : 'g');
  }
}

}  // namespace platform::tmpl::internal
