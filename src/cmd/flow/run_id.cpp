#include "cmd/flow/run_id.h"

#include <string>

#include "platform/base/ascii.h"
#include "platform/base/quote.h"

namespace cmd::flow {
namespace {

constexpr size_t kMaxRunIDLength = 200;

// Unreserved in a URL: sent as it is, it cannot add a path level, a query or
// a fragment to the request.
bool unreserved(char c) {
  return platform::ascii::IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

platform::Status checkRunID(std::string_view word) {
  bool plausible = !word.empty() && word.size() <= kMaxRunIDLength && word != "." && word != "..";
  for (char c : word) plausible = plausible && unreserved(c);
  if (!plausible) return platform::Error("not a run ID: " + platform::Quote(word));
  return platform::Ok();
}

}  // namespace cmd::flow
