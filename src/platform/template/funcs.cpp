/*
 * Holds the functions that a template can call by name, with the table that FindBuiltin searches.
 * The bodies take a span of Val and report trouble as an Error in the Result. They read their
 * first arguments without checking the count, so the caller must have matched the call against the
 * table row first. Printing goes through Sprint, Sprintln and Sprintf, the escapers share
 * EvalArgs, and the six comparisons all rest on Equal and Less. Indirect comes first in most value
 * checks, so that nil and a missing value look the same.
 */
#include "platform/template/funcs.h"

#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/template/format.h"
#include "platform/template/printer.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

using Kind = Value::Kind;

// Strips the Val wrapper for the formatting functions, which take plain values. The valid flag is
// lost on the way.
std::vector<Value> Values(std::span<const Val> args) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (const Val& a : args) out.push_back(a.v);
  return out;
}

Result<Val> Not(std::span<const Val> args) { return Val::Of(!IsTrue(args[0])); }

// Does not go through Indirect, so a missing value and a present nil get different messages. The
// length of a text is in bytes: "\xC3\xA9" counts as 2.
Result<Val> Len(std::span<const Val> args) {
  const Val& item = args[0];
  if (!item.valid) return Error("reflect: call of reflect.Value.Type on zero Value");
  switch (item.v.kind()) {
    case Kind::kNil:
      return Error("len of nil pointer");
    case Kind::kString:
      return Val::Of(static_cast<int64_t>(item.v.string_value().size()));
    case Kind::kList:
      return Val::Of(static_cast<int64_t>(item.v.list().size()));
    case Kind::kMap:
      return Val::Of(static_cast<int64_t>(item.v.map().size()));
    default:
      return Error("len of type " + TypeName(item.v));
  }
}

// An index into a list or text of length cap (cap itself is allowed, for
// slice bounds).
Result<int64_t> IndexArg(const Val& index, size_t cap) {
  const Val x = Indirect(index);
  if (!x.valid) return Error("cannot index slice/array with nil");
  if (x.v.kind() != Kind::kInt) {
    return Error("cannot index slice/array with type " + TypeName(x.v));
  }
  const int64_t i = x.v.int_value();
  // The negative test must come first, since the cast would turn -1 into a huge unsigned number. A
  // position equal to cap passes here.
  if (i < 0 || static_cast<uint64_t>(i) > cap)
    return Error("index out of range: " + std::to_string(i));
  return i;
}

// Applies the indexes one after another, each to the result of the one before: index x 1 "k" means
// x[1]["k"]. With no index at all it returns the item itself.
Result<Val> Index(std::span<const Val> args) {
  Val item = Indirect(args[0]);
  if (!item.valid) return Error("index of untyped nil");
  for (const Val& index : args.subspan(1)) {
    // Reached when an earlier step gave nil, for instance a missing map key with more indexes to
    // follow.
    if (item.v.is_nil()) return Error("index of nil pointer");
    switch (item.v.kind()) {
      case Kind::kList:
      case Kind::kString: {
        const bool is_list = item.v.kind() == Kind::kList;
        const size_t len = is_list ? item.v.list().size() : item.v.string_value().size();
        Result<int64_t> x = IndexArg(index, len);
        if (!x.ok()) return x.error();
        const auto i = static_cast<size_t>(*x);
        // IndexArg lets the length itself through for slice bounds, but there is no element at
        // that position.
        if (i == len) return Error("index out of range: " + std::to_string(i));
        if (is_list) {
          item = Val::Of(item.v.list()[i], true);
        } else {
          // Indexing a text gives the byte as a number, so the first item of "A" is 65. The cast
          // to unsigned char keeps bytes from 0x80 up from turning negative.
          item =
              Val::Of(static_cast<int64_t>(static_cast<unsigned char>(item.v.string_value()[i])));
        }
        break;
      }
      case Kind::kMap: {
        const Val key = Indirect(index);
        if (!key.valid) return Error("value is nil; should be of type string");
        if (key.v.kind() != Kind::kString) {
          return Error("value has type " + TypeName(key.v) + "; should be string");
        }
        const auto& map = item.v.map();
        const auto it = map.find(key.v.string_value());
        // A missing key is no error; it yields nil.
        item = Val::Of(it == map.end() ? Value() : it->second, true);
        break;
      }
      default:
        return Error("can't index item of type " + TypeName(item.v));
    }
  }
  return item;
}

// Takes up to three bounds after the item, all checked against its length. The third one is only
// checked: it does not change which elements come back. A text takes at most two.
Result<Val> Slice(std::span<const Val> args) {
  const Val item = Indirect(args[0]);
  if (!item.valid) return Error("slice of untyped nil");
  const std::span<const Val> indexes = args.subspan(1);
  if (indexes.size() > 3) return Error("too many slice indexes: " + std::to_string(indexes.size()));
  size_t len;
  if (item.v.kind() == Kind::kString) {
    if (indexes.size() == 3) return Error("cannot 3-index slice a string");
    len = item.v.string_value().size();
  } else if (item.v.kind() == Kind::kList) {
    len = item.v.list().size();
  } else {
    return Error("can't slice item of type " + TypeName(item.v));
  }
  // Bounds not given keep these defaults, so slice x 1 on four elements runs from 1 to 4, and
  // slice x copies the whole.
  int64_t idx[3] = {0, static_cast<int64_t>(len), static_cast<int64_t>(len)};
  for (size_t i = 0; i < indexes.size(); ++i) {
    Result<int64_t> x = IndexArg(indexes[i], len);
    if (!x.ok()) return x.error();
    idx[i] = *x;
  }
  // Each bound is in range by now, but their order is not yet known: slice x 2 1 stops here with
  // "2 > 1".
  if (idx[0] > idx[1]) {
    return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  const auto from = static_cast<size_t>(idx[0]);
  const auto to = static_cast<size_t>(idx[1]);
  // Positions in a text count bytes, not characters.
  if (item.v.kind() == Kind::kString) return Val::Of(item.v.string_value().substr(from, to - from));
  const auto& list = item.v.list();
  // Builds a new list from copies of the chosen elements; the source list stays as it was.
  return Val::Of(Value(Value::List(list.begin() + static_cast<std::ptrdiff_t>(from),
                                   list.begin() + static_cast<std::ptrdiff_t>(to))));
}

Result<Val> Print(std::span<const Val> args) { return Val::Of(Sprint(Values(args))); }

Result<Val> Println(std::span<const Val> args) { return Val::Of(Sprintln(Values(args))); }

// Reads args[0] as a text without looking at its kind. The row for printf in kBuiltins declares
// that parameter as S, and this relies on it being enforced before the call.
Result<Val> Printf(std::span<const Val> args) {
  return Val::Of(Sprintf(args[0].v.string_value(), Values(args.subspan(1))));
}

// The text html, js and urlquery work on: a lone text as it is, else the
// values printed, with "<no value>" for nil.
std::string EvalArgs(std::span<const Val> args) {
  if (args.size() == 1 && args[0].v.kind() == Kind::kString) return args[0].v.string_value();
  std::vector<Value> values;
  // The replacement is a text, and Sprint sets no blank next to a text, so 1 and nil come out as
  // "1<no value>".
  for (const Val& a : args) values.push_back(a.v.is_nil() ? Value("<no value>") : a.v);
  return Sprint(values);
}

// Goes over the input once, byte by byte, so the '&' of an entity just written is not escaped
// again. Bytes of multi-byte characters match no case and pass unchanged. A NUL byte becomes
// U+FFFD.
Result<Val> Html(std::span<const Val> args) {
  std::string out;
  for (const char c : EvalArgs(args)) {
    switch (c) {
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
        break;
    }
  }
  return Val::Of(std::move(out));
}

// Escapes text for use inside a JavaScript string literal. ASCII is handled per byte; anything
// from 0x80 up is decoded as a whole character, so that it can be kept or escaped as one.
Result<Val> Js(std::span<const Val> args) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string s = EvalArgs(args);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
          break;
      }
      ++i;
      continue;
    }
    const Rune rune = DecodeRune(std::string_view(s).substr(i));
    if (IsPrint(rune.r)) {
      out.append(s, i, rune.width);
    } else {
      std::string hex;
      // Builds the digits from the lowest up, putting each in front, and goes on until there are
      // at least four: U+00A0 gives 00A0.
      for (auto u = static_cast<uint32_t>(rune.r); u != 0 || hex.size() < 4; u >>= 4) {
        hex.insert(hex.begin(), kHex[u & 0xF]);
      }
      out += "\\u" + hex;
    }
    i += rune.width;
  }
  return Val::Of(std::move(out));
}

// Works on bytes, so a character of several bytes gives several escapes: "\xC3\xA9" becomes
// %C3%A9. A blank becomes '+', and a real '+' becomes %2B, which keeps the two apart.
Result<Val> UrlQuery(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // Where char is signed, shifting a byte from 0x80 up would give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (ascii::IsAlnum(ch) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return Val::Of(std::move(out));
}

Result<Val> Urlquery(std::span<const Val> args) { return UrlQuery(EvalArgs(args)); }

// The classes that Equal and Less can compare directly. kInvalid stands for the rest: a missing
// value, but also nil, lists, maps and records, so Equal has to look closer when both sides have
// it.
enum class Basic { kInvalid, kBool, kInt, kFloat, kString };

Basic BasicKind(const Val& v) {
  if (!v.valid) return Basic::kInvalid;
  switch (v.v.kind()) {
    case Kind::kBool:
      return Basic::kBool;
    case Kind::kInt:
      return Basic::kInt;
    case Kind::kFloat:
      return Basic::kFloat;
    case Kind::kString:
      return Basic::kString;
    default:
      return Basic::kInvalid;
  }
}

// Lists and maps are not comparable, and a record is only as comparable as its fields, at any
// depth.
bool Comparable(const Value& v) {
  if (v.kind() == Kind::kList || v.kind() == Kind::kMap) return false;
  if (v.kind() == Kind::kRecord) {
    for (const auto& field : v.record().fields) {
      if (!Comparable(field.value)) return false;
    }
  }
  return true;
}

// Equality of comparable values of any kind, as interface values compare.
bool SameValue(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNil:
      return true;
    case Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Kind::kInt:
      return a.int_value() == b.int_value();
    case Kind::kFloat:
      return a.float_value() == b.float_value();
    case Kind::kString:
      return a.string_value() == b.string_value();
    case Kind::kRecord: {
      const auto& ra = a.record();
      const auto& rb = b.record();
      // Records match by type name and by field values in order; field names are not compared.
      if (ra.type_name != rb.type_name || ra.fields.size() != rb.fields.size()) return false;
      for (size_t i = 0; i < ra.fields.size(); ++i) {
        if (!SameValue(ra.fields[i].value, rb.fields[i].value)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// True when arg1 equals at least one of the others. It stops at the first match, so the order
// matters for errors: eq 1 1 "a" is true, while eq 1 "a" 1 fails on the text before it reaches the
// second 1.
Result<bool> Equal(const Val& arg1, std::span<const Val> rest) {
  const Val a1 = Indirect(arg1);
  if (rest.empty()) return Error("missing argument for comparison");
  const Basic k1 = BasicKind(a1);
  for (const Val& raw : rest) {
    const Val a = Indirect(raw);
    const Basic k2 = BasicKind(a);
    bool truth = false;
    if (k1 != k2) {
      // Different classes are an error only when both values are there. Against nil the answer is
      // just false, so a template can test a number against nil.
      if (a1.valid && a.valid) return Error("incompatible types for comparison");
    } else {
      switch (k1) {
        case Basic::kBool:
          truth = a1.v.bool_value() == a.v.bool_value();
          break;
        case Basic::kInt:
          truth = a1.v.int_value() == a.v.int_value();
          break;
        case Basic::kFloat:
          truth = a1.v.float_value() == a.v.float_value();
          break;
        case Basic::kString:
          truth = a1.v.string_value() == a.v.string_value();
          break;
        // Both sides are missing, nil, or of a compound type. Two missing values are equal and one
        // missing value equals nothing else; compound values need the same type name and a
        // comparable right side.
        case Basic::kInvalid:
          if (!a1.valid || !a.valid) {
            truth = !a1.valid && !a.valid;
          } else if (TypeName(a1.v) != TypeName(a.v)) {
            return Error("non-comparable types " + Sprint({&a1.v, 1}) + ": " + TypeName(a1.v) +
                         ", " + TypeName(a.v) + ": " + Sprint({&a.v, 1}));
          } else if (!Comparable(a.v)) {
            return Error("non-comparable type " + Sprint({&a.v, 1}) + ": " + TypeName(a.v));
          } else {
            truth = SameValue(a1.v, a.v);
          }
          break;
      }
    }
    if (truth) return true;
  }
  return false;
}

// Orders two values of the same class without converting, so an int against a float is an error.
// Texts compare byte by byte, which puts "10" before "9". Booleans get past the class checks but
// have no order, so they end in the default case.
Result<bool> Less(const Val& arg1, const Val& arg2) {
  const Val a1 = Indirect(arg1);
  const Val a2 = Indirect(arg2);
  const Basic k1 = BasicKind(a1);
  const Basic k2 = BasicKind(a2);
  if (k1 == Basic::kInvalid || k2 == Basic::kInvalid) return Error("invalid type for comparison");
  if (k1 != k2) return Error("incompatible types for comparison");
  switch (k1) {
    case Basic::kInt:
      return a1.v.int_value() < a2.v.int_value();
    case Basic::kFloat:
      return a1.v.float_value() < a2.v.float_value();
    case Basic::kString:
      return a1.v.string_value() < a2.v.string_value();
    default:
      return Error("invalid type for comparison");
  }
}

Result<bool> LessOrEqual(const Val& a1, const Val& a2) {
  Result<bool> less = Less(a1, a2);
  // Both an error and a plain "less" are final; only a false answer needs the test for equality.
  if (!less.ok() || *less) return less;
  return Equal(a1, {&a2, 1});
}

Result<Val> ToVal(Result<bool> r) {
  if (!r.ok()) return r.error();
  return Val::Of(*r);
}

Result<Val> Eq(std::span<const Val> a) { return ToVal(Equal(a[0], a.subspan(1))); }

// The error must be passed on before negating, since a failed comparison has no truth value to
// turn round. Gt and Ge follow the same pattern.
Result<Val> Ne(std::span<const Val> a) {
  Result<bool> eq = Equal(a[0], a.subspan(1));
  if (!eq.ok()) return eq.error();
  return Val::Of(!*eq);
}

Result<Val> Lt(std::span<const Val> a) { return ToVal(Less(a[0], a[1])); }

Result<Val> Le(std::span<const Val> a) { return ToVal(LessOrEqual(a[0], a[1])); }

// Computed as not (a <= b), so it accepts and refuses the same types as Le.
Result<Val> Gt(std::span<const Val> a) {
  Result<bool> le = LessOrEqual(a[0], a[1]);
  if (!le.ok()) return le.error();
  return Val::Of(!*le);
}

Result<Val> Ge(std::span<const Val> a) {
  Result<bool> lt = Less(a[0], a[1]);
  if (!lt.ok()) return lt.error();
  return Val::Of(!*lt);
}

// Short names for the parameter kinds in the rows of kBuiltins below.
constexpr Param V = Param::kValue;
constexpr Param A = Param::kAny;
constexpr Param S = Param::kString;

// and, or and call are evaluated by the executor itself.
constexpr Builtin kBuiltins[] = {
    {"and", 1, {V, V}, true, V, nullptr},
    {"call", 1, {V, V}, true, V, nullptr},
    {"html", 0, {A, A}, true, A, Html},
    {"index", 1, {V, V}, true, V, Index},
    {"slice", 1, {V, V}, true, V, Slice},
    {"js", 0, {A, A}, true, A, Js},
    {"len", 1, {V, V}, false, V, Len},
    {"not", 1, {V, V}, false, V, Not},
    {"or", 1, {V, V}, true, V, nullptr},
    {"print", 0, {A, A}, true, A, Print},
    {"printf", 1, {S, A}, true, A, Printf},
    {"println", 0, {A, A}, true, A, Println},
    {"urlquery", 0, {A, A}, true, A, Urlquery},
    {"eq", 1, {V, V}, true, V, Eq},
    {"ge", 2, {V, V}, false, V, Ge},
    {"gt", 2, {V, V}, false, V, Gt},
    {"le", 2, {V, V}, false, V, Le},
    {"lt", 2, {V, V}, false, V, Lt},
    {"ne", 2, {V, V}, false, V, Ne},
};

}  // namespace

// The match is exact, including case. The pointer leads into a constant table and stays valid for
// the whole run; nullptr means the name is unknown. Rows without a function, such as "and", are
// returned too, so test for that before calling through one.
const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Turns a nil value into the same invalid Val as a missing one, so callers need to test only valid
// afterwards.
Val Indirect(const Val& v) {
  if (!v.valid || v.v.is_nil()) return Val();
  return Val::Of(v.v);
}

// Decides what counts as true: nil, false, zero and empty texts, lists and maps do not, while a
// record does even without fields. The text "0" is true, since only its length matters.
bool IsTrue(const Val& val) {
  const Val v = Indirect(val);
  if (!v.valid) return false;
  switch (v.v.kind()) {
    case Kind::kNil:
      return false;
    case Kind::kBool:
      return v.v.bool_value();
    case Kind::kInt:
      return v.v.int_value() != 0;
    case Kind::kFloat:
      return v.v.float_value() != 0;
    case Kind::kString:
      return !v.v.string_value().empty();
    case Kind::kList:
      return !v.v.list().empty();
    case Kind::kMap:
      return !v.v.map().empty();
    case Kind::kRecord:
      return true;
  }
  return false;
}

}  // namespace platform::tmpl::internal
