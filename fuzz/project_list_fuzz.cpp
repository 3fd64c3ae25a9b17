// The service's answer to GET projects: a JSON array of texts, or null.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/project/handlers.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto names = cmd::project::decodeProjectNames(body);
  if (!names) return 0;
  FUZZ_CHECK(std::is_sorted(names->begin(), names->end()));
  (void)cmd::project::encodeProjectJson(*names);
  return 0;
}
