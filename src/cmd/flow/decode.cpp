#include "cmd/flow/decode.h"

#include <string>

namespace cmd::flow {

namespace {

// Deeper documents are refused: writing a value back (a flow name that is not
// a text) recurses once per level, and a hostile answer could exhaust the stack.
constexpr int kMaxDepth = 512;

struct TooDeep : std::exception {
  const char* what() const noexcept override { return "JSON nested too deeply"; }
};

}  // namespace

platform::Result<Json> parseJSON(std::string_view text) {
  try {
    auto limit = [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw TooDeep();
      return true;
    };
    return Json::parse(text.begin(), text.end(), limit);
  } catch (const Json::parse_error& e) {
    if (e.byte > text.size()) return platform::Error("unexpected end of JSON input");
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!message.empty() && message.front() == '[') {
      size_t end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    return platform::Error(message);
  } catch (const std::exception& e) {
    return platform::Error(e.what());
  }
}

const char* jsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::binary:
      return "binary";
    case Json::value_t::discarded:
      return "discarded";
    default:
      return "number";
  }
}

}  // namespace cmd::flow
