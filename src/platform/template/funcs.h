// The built-in functions of the template language and the values they
// work on during execution.
#pragma once

#include <span>
#include <string_view>

#include "platform/base/result.h"
#include "platform/template/template.h"

namespace platform::tmpl::internal {

// A value during execution: a template Value, or no value at all (a missing
// map key, $ of a template called without data, nil passed as an argument).
struct Val {
  Value v;
  bool valid = false;
  // Read out of a list, map or interface-typed field: its static type is
  // "interface {}" until a pipeline hands it on.
  bool boxed = false;

  static Val Of(Value value, bool boxed = false) { return Val{std::move(value), true, boxed}; }
};

// What a function's parameter accepts. kValue takes anything, even no value;
// kAny takes anything, with no value turned into nil; kString takes only
// text. kUntyped is the receiver of a field chain.
enum class Param { kUntyped, kValue, kAny, kString };

struct Builtin {
  std::string_view name;
  int num_fixed;
  Param fixed[2];
  bool variadic;
  Param variadic_param;
  // Fails with the bare reason; the caller adds "error calling NAME: ".
  Result<Val> (*call)(std::span<const Val> args);
};

// The built-in function called name, or nullptr.
const Builtin* FindBuiltin(std::string_view name);

// v without its interface box; nil in a box becomes no value.
Val Indirect(const Val& v);
// Truth as if, with, and, or and not see it: false for no value, nil,
// false, zero, and empty text, lists and maps.
bool IsTrue(const Val& v);

}  // namespace platform::tmpl::internal
