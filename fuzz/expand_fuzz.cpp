// Configuration values expand environment references; the values come from
// the configuration file and the environment, so any text may arrive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/expand/expand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every name but "UNSET" is set; values never hold "$", so nothing expands twice.
  const platform::expand::Lookup lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "UNSET") return std::nullopt;
    return "<" + std::string(name.size() > 8 ? name.substr(0, 8) : name) + ">";
  };
  const std::string out = platform::expand::Expand(text, lookup);
  if (text.find('$') == std::string_view::npos) FUZZ_CHECK(out == text);
  // Every "$" of the output was kept from the input: values add none.
  size_t dollars_in = 0, dollars_out = 0;
  for (char c : text) dollars_in += c == '$';
  for (char c : out) dollars_out += c == '$';
  FUZZ_CHECK(dollars_out <= dollars_in);
  return 0;
}
