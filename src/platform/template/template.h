// The text template language: text with actions between "{{" and "}}".
//
// Text outside actions is copied unchanged. Actions evaluate pipelines over a
// data value (fields, variables, constants, built-in functions joined by "|")
// and insert the result with no escaping; control actions are if/else if/else,
// with, range (lists, maps in sorted key order, integers; break and
// continue), define/template/block and comments {{/* */}}. "{{- " and " -}}"
// trim the white space on that side of the action.
//
// Parse errors read "template: NAME:LINE: message"; execution errors read
// "template: NAME:LINE:COL: executing \"NAME\" at <ACTION>: message".
// Each parsed text is a set of its own: {{template}} sees only the templates
// defined in the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace platform::tmpl {

// The data a template sees: nil, a boolean, an integer, a float, a text, a
// list, a text-keyed map or a record (a named type with ordered fields).
// Copies are cheap: lists, maps and records are shared and immutable.
class Value {
 public:
  enum class Kind { kNil, kBool, kInt, kFloat, kString, kList, kMap, kRecord };
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;
  struct Field;
  struct Record;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(int64_t{i}) {}
  Value(int64_t i) : data_(i) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  explicit Value(List items);
  explicit Value(Map entries);
  // A record whose type is named type_name in error texts and %T (for
  // example "main.FlowVars"); field names are matched exactly.
  static Value MakeRecord(std::string type_name, std::vector<Field> fields);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_nil() const { return kind() == Kind::kNil; }
  bool bool_value() const { return std::get<bool>(data_); }
  int64_t int_value() const { return std::get<int64_t>(data_); }
  double float_value() const { return std::get<double>(data_); }
  const std::string& string_value() const { return std::get<std::string>(data_); }
  const List& list() const { return *std::get<std::shared_ptr<const List>>(data_); }
  const Map& map() const { return *std::get<std::shared_ptr<const Map>>(data_); }
  const Record& record() const { return *std::get<std::shared_ptr<const Record>>(data_); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const List>,
               std::shared_ptr<const Map>, std::shared_ptr<const Record>>
      data_;
};

struct Value::Field {
  std::string name;
  Value value;
};

struct Value::Record {
  std::string type_name;
  std::vector<Field> fields;
  // The field called name, or nullptr.
  const Value* Find(std::string_view name) const;
};

// Bounds on one execution, so that a hostile template ends with an error
// instead of running without end. Zero means no bound.
struct ExecLimits {
  int64_t max_steps = 10'000'000;  // actions, text pieces and loop iterations
  int64_t max_output_bytes = 0;
};

namespace internal {
struct Set;
}

class Template {
 public:
  // Receives the output piece by piece; an error stops the execution and is
  // returned unchanged.
  using Sink = std::function<Status(std::string_view)>;

  const std::string& name() const { return name_; }

  // Runs the template with data as dot and $. On failure the output written
  // so far stays written and the error carries the engine's text.
  Status Execute(const Value& data, const Sink& sink, const ExecLimits& limits = {}) const;
  // The same, appending to out.
  Status Execute(const Value& data, std::string& out, const ExecLimits& limits = {}) const;

 private:
  friend Result<Template> Parse(std::string name, std::string_view text);
  Template(std::string name, std::shared_ptr<const internal::Set> set)
      : name_(std::move(name)), set_(std::move(set)) {}

  std::string name_;
  std::shared_ptr<const internal::Set> set_;
};

// Parses text into a template called name, with the templates it defines.
// Fails with "template: NAME:LINE: message".
Result<Template> Parse(std::string name, std::string_view text);

}  // namespace platform::tmpl
