// Inside the HTTP layer: the URL parser and the header text rules that the
// transport (client.cpp) and the trace rendering (trace.cpp) share. Includes
// curl, so only this layer includes it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform::http {

struct UrlFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// A URL as libcurl's parser reads it (the handle goes on the easy handle).
struct ParsedUrl {
  Url handle;
  std::string scheme, host, port, path, query;
};

// Parses an absolute URL (any scheme; the path kept as written, blanks and
// controls percent-encoded). Fails with `parse "<redacted url>": <reason>`.
Result<ParsedUrl> ParseUrl(const std::string& text);

// `s` without leading and trailing blanks, tabs, CRs and LFs.
std::string Trim(std::string_view s);

// Whether the method sends a Content-Length even with an empty body.
bool MethodSendsLength(std::string_view method);

}  // namespace platform::http
