// The one file of the program that calls nlohmann-json; its exceptions end
// here and become errors.
#include "platform/json/reader.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace platform::json {
namespace {

// Members keep the order of the text.
using Json = nlohmann::ordered_json;

const Json& Node(const void* node) { return *static_cast<const Json*>(node); }

struct TooDeep : std::exception {
  const char* what() const noexcept override { return "JSON nested too deeply"; }
};

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string WithoutTag(std::string text) {
  if (!text.empty() && text.front() == '[') {
    if (size_t close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// The text of a library error in the style of `options`; `past_end` says
// that the parser stopped after the last byte of the text.
std::string Wording(const ParseOptions& options, const nlohmann::detail::exception& e, bool syntax,
                    bool past_end) {
  std::string text = e.what();
  switch (options.errors) {
    case Errors::Brief:
      text = WithoutTag(std::move(text));
      // The text read last may be part of a token: never repeat it.
      if (size_t last = text.find("; last read:"); last != std::string::npos) text.erase(last);
      break;
    case Errors::Untagged:
      if (syntax && past_end) return std::string(kEndedEarly);
      if (syntax) text = WithoutTag(std::move(text));
      break;
    case Errors::Tagged:
      if (text.find("unexpected end of input") != std::string::npos) {
        return std::string(kEndedEarly);
      }
      break;
  }
  return std::string(options.prefix) + text;
}

Type TypeOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return Type::Null;
    case Json::value_t::boolean:
      return Type::Bool;
    case Json::value_t::string:
      return Type::String;
    case Json::value_t::array:
      return Type::Array;
    case Json::value_t::object:
      return Type::Object;
    default:
      return Type::Number;
  }
}

// Hands the library's parse events to a Visitor.
class Events : public nlohmann::json_sax<Json> {
 public:
  explicit Events(Visitor& visitor) : visitor_(visitor) {}
  const std::string& error() const { return error_; }

  bool null() override { return Scalar(Type::Null); }
  bool boolean(bool) override { return Scalar(Type::Bool); }
  bool number_integer(number_integer_t) override { return Scalar(Type::Number); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(Type::Number); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Type::Number); }
  bool string(string_t& text) override { return visitor_.Scalar(Type::String, text); }
  // JSON texts hold no binary values.
  bool binary(binary_t&) override { return Scalar(Type::Null); }
  bool start_object(std::size_t) override { return visitor_.BeginObject(); }
  bool start_array(std::size_t) override { return visitor_.BeginArray(); }
  bool key(string_t& key) override { return visitor_.Key(key); }
  bool end_object() override { return visitor_.End(); }
  bool end_array() override { return visitor_.End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = WithoutTag(e.what());
    return false;
  }

 private:
  bool Scalar(Type type) {
    std::string none;
    return visitor_.Scalar(type, none);
  }
  Visitor& visitor_;
  std::string error_;
};

// The deepest nesting of arrays and objects anywhere in `text` (strings
// skipped), never less than the depth the parser reaches before it stops.
// Texts within the limit are parsed without the library's depth callback:
// that parser looks through every member of an array or object each time a
// member object ends, which makes a list of n objects cost n squared.
int Nesting(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

const char* TypeName(Type type) {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "bool";
    case Type::Number:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "number";
}

Type Value::type() const { return TypeOf(Node(node_)); }

std::optional<int64_t> Value::Int64() const {
  const Json& node = Node(node_);
  if (node.is_number_unsigned()) {
    const uint64_t value = node.get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (node.is_number_integer()) return node.get<int64_t>();
  return std::nullopt;
}

const std::string& Value::Text() const {
  static const std::string kNone;
  const Json& node = Node(node_);
  return node.is_string() ? node.get_ref<const std::string&>() : kNone;
}

std::optional<Value> Value::Find(std::string_view key) const {
  const Json& node = Node(node_);
  if (!node.is_object()) return std::nullopt;
  auto it = node.find(std::string(key));
  if (it == node.end()) return std::nullopt;
  return Value(&*it);
}

std::vector<Value> Value::Elements() const {
  std::vector<Value> elements;
  const Json& node = Node(node_);
  if (!node.is_array()) return elements;
  elements.reserve(node.size());
  for (const Json& element : node) elements.push_back(Value(&element));
  return elements;
}

std::vector<Member> Value::Members() const {
  std::vector<Member> members;
  const Json& node = Node(node_);
  if (!node.is_object()) return members;
  members.reserve(node.size());
  for (const auto& [key, value] : node.items()) members.push_back({key, Value(&value)});
  return members;
}

std::string Value::Dump() const {
  // Parsed texts are valid UTF-8, so replacing never happens; it only keeps
  // the library from throwing.
  return Node(node_).dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct Document::Tree {
  Json root;
};

Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::Root() const { return Value(&tree_->root); }

Result<Document> Parse(std::string_view text, const ParseOptions& options) {
  if (options.errors == Errors::Brief &&
      text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Error(std::string(kEndedEarly));
  }
  auto tree = std::make_unique<Document::Tree>();
  try {
    if (options.max_depth > 0 && Nesting(text) > options.max_depth) {
      auto limit = [max = options.max_depth](int depth, Json::parse_event_t, Json&) {
        if (depth > max) throw TooDeep();
        return true;
      };
      tree->root = Json::parse(text.begin(), text.end(), limit);
    } else {
      tree->root = Json::parse(text.begin(), text.end());
    }
  } catch (const Json::parse_error& e) {
    return Error(Wording(options, e, /*syntax=*/true, e.byte > text.size()));
  } catch (const Json::exception& e) {
    return Error(Wording(options, e, /*syntax=*/false, false));
  } catch (const std::exception& e) {
    return Error(std::string(options.prefix) + e.what());
  }
  return Document(std::move(tree));
}

Status Visit(std::string_view text, Visitor& visitor) {
  Events events(visitor);
  try {
    if (Json::sax_parse(text, &events)) return Ok();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  if (!events.error().empty()) return Error(events.error());
  return Ok();
}

}  // namespace platform::json
