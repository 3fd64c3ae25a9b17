/*
 * Parses JSON with one fixed set of options, so callers share its depth limit and error style.
 */
#include "cmd/flow/decode.h"

namespace cmd::flow {

platform::Result<platform::json::Document> parseJSON(std::string_view text) {
  return platform::json::Parse(
      text, {.errors = platform::json::Errors::Untagged, .prefix = "", .max_depth = 512});
}

}  // namespace cmd::flow
