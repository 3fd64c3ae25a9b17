// The configuration file is YAML whatever its extension; any bytes may be in it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/config/yaml_keys.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = cmd::config::ReadYamlKeys(text);
  if (!keys) return 0;
  // Keys are matched without regard to case, so they come out lower-cased.
  for (const auto& [key, value] : *keys) {
    for (char c : key) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  return 0;
}
