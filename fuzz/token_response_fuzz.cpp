// The token provider's answer: decoded into a token, and shown in the debug
// trace with its token values masked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/rest/decode.h"
#include "cmd/rest/session.h"
#include "cmd/rest/session_internal.h"
#include "fuzz/check.h"

namespace {

size_t Count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// A token that the trace would show: it stands once in the body, so that one
// place is the token's own value and the mask must have covered it.
void CheckMasked(std::string_view body, std::string_view masked, const std::string& token) {
  if (token.size() < 4 || Count(body, token) != 1) return;
  FUZZ_CHECK(masked.find(token) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string masked = cmd::rest::maskTokenResponse(body);
  auto token = cmd::rest::decodeTokenResponse(body);
  if (!token) return 0;
  CheckMasked(body, masked, token->access_token.reveal());
  CheckMasked(body, masked, token->refresh_token.reveal());
  return 0;
}
