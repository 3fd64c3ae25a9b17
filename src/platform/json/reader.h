// The reader behind every JSON text the program takes in: `Parse` makes a
// document whose values are looked at through `Value`; `Visit` reports a
// text's parts in the order they are written, for readers that must see
// every member as written (a repeated key included). Numbers, texts and
// syntax are the JSON library's; its errors become `Error`s here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform::json {

enum class Type { Null, Bool, Number, String, Array, Object };

// The name of a JSON type in decoding errors: "null", "bool", "number",
// "string", "array" or "object".
const char* TypeName(Type type);

// The text of an error for a text that ended before its value did.
inline constexpr std::string_view kEndedEarly = "unexpected end of JSON input";

// How a parse error is worded. A text that ends too early fails with
// kEndedEarly in every style (no prefix); the styles differ in what counts as
// that and in how much of the library's text the other errors keep.
enum class Errors {
  // Ended early: nothing but white space. Otherwise the library's text
  // without its "[json.exception...] " tag and from "; last read:" on.
  Brief,
  // Ended early: the parser stopped past the end of the text. Syntax errors
  // without the tag; other errors (a number out of range) as the library
  // words them.
  Untagged,
  // Ended early: the library says "unexpected end of input". Otherwise the
  // library's text, tag included.
  Tagged,
};

struct ParseOptions {
  Errors errors = Errors::Untagged;
  // Put before every error text but kEndedEarly.
  std::string_view prefix;
  // Deeper nesting fails with "JSON nested too deeply"; 0 sets no limit.
  int max_depth = 0;
};

struct Member;

// A view of one value of a `Document`, valid while the document lives.
class Value {
 public:
  Type type() const;
  bool IsNull() const { return type() == Type::Null; }
  bool IsNumber() const { return type() == Type::Number; }
  bool IsString() const { return type() == Type::String; }
  bool IsArray() const { return type() == Type::Array; }
  bool IsObject() const { return type() == Type::Object; }

  // A number written as an integer that fits in int64_t; nothing otherwise.
  std::optional<int64_t> Int64() const;
  // A string's text; empty for any other type.
  const std::string& Text() const;
  // An object's member `key` (the last one written, when repeated); nothing
  // when absent or when this is not an object.
  std::optional<Value> Find(std::string_view key) const;
  // An array's elements; empty for any other type.
  std::vector<Value> Elements() const;
  // An object's members in the order of the text (a repeated key keeps its
  // first place and its last value); empty for any other type.
  std::vector<Member> Members() const;
  // The value written back as compact JSON.
  std::string Dump() const;

 private:
  friend class Document;
  explicit Value(const void* node) : node_(node) {}
  const void* node_;  // the library's value, owned by the document
};

struct Member {
  std::string_view key;
  Value value;
};

// A parsed JSON text.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
  Value Root() const;

 private:
  struct Tree;
  friend Result<Document> Parse(std::string_view, const ParseOptions&);
  explicit Document(std::unique_ptr<Tree> tree);
  std::unique_ptr<Tree> tree_;
};

// Parses a whole text (white space around the value only); errors are
// worded as `options` say.
Result<Document> Parse(std::string_view text, const ParseOptions& options);

// Receives a text's parts in document order. Each call returns false to stop
// the reading.
class Visitor {
 public:
  virtual ~Visitor() = default;
  // A null, true/false, number or string; `text` holds a string's text and is
  // empty for the others.
  virtual bool Scalar(Type type, std::string& text) = 0;
  virtual bool BeginObject() = 0;
  virtual bool BeginArray() = 0;
  // The key of the object member whose value comes next.
  virtual bool Key(std::string& key) = 0;
  // The end of the innermost object or array.
  virtual bool End() = 0;
};

// Reads `text` to its end or until `visitor` stops it. Fails with the
// library's text without its tag when the text is not one JSON value.
Status Visit(std::string_view text, Visitor& visitor);

}  // namespace platform::json
