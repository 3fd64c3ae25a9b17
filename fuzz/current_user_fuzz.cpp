// The service's answer to GET users/current.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/rest/decode.h"

// Whether decoding succeeds does not matter; only a crash or a sanitizer report fails an input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)cmd::rest::decodeCurrentUser(body);
  return 0;
}
