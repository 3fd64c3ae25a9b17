// The JSON writer behind every JSON text the program prints or sends: compact,
// members in the order they are written (records in field order; the caller
// writes map keys in ascending order), "<", ">", "&", U+2028 and U+2029
// escaped, invalid UTF-8 replaced by U+FFFD, control characters escaped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view text);
  Writer& Int(int64_t value);
  Writer& Bool(bool value);
  Writer& Null();
  // A list of texts; an empty list is written as null.
  Writer& StringList(const std::vector<std::string>& items);
  // A map of texts with keys in ascending byte order.
  Writer& StringMap(const std::map<std::string, std::string>& items);

  const std::string& str() const { return out_; }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
};

// A JSON string literal with the escaping above, quotes included.
std::string Quote(std::string_view text);

}  // namespace platform::json
