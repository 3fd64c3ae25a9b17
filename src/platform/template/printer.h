// The printer behind print, println and printf: formats one value for a
// verb with the current flags, width and precision.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/template/template.h"

namespace platform::tmpl::internal {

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
  void FmtText(const Value& arg, const std::string& s, int32_t verb);
  std::string Truncate(std::string_view s) const;
  void FmtS(std::string_view s);
  void FmtSx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);

  bool ArgNumber(int& arg_num, std::string_view format, size_t& i, int num_args);

  Flags f_;
  bool reordered_ = false;
  bool good_arg_num_ = true;
};

// The name of v's type in messages and %T: "string", "int", "float64",
// "bool", "[]interface {}", "map[string]interface {}", a record's own name,
// and "<nil>" for nil.
std::string TypeName(const Value& v);

}  // namespace platform::tmpl::internal
