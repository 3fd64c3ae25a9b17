// Environment files are read from the home directory, the working directory
// and /etc: any bytes at all may stand in them.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzz/check.h"
#include "platform/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = platform::dotenv::Parse(text);
  if (!entries) return 0;
  // A later line replaces an earlier one: each key comes out once.
  std::set<std::string_view> keys;
  for (const auto& entry : *entries) {
    FUZZ_CHECK(keys.insert(entry.key).second);
  }
  return 0;
}
