// How requests and responses appear in the program's traces: the request
// as HTTP/1.1 text, header maps in literal notation, credentials masked.
// Nothing here sends anything.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace platform::http {

// The request as HTTP/1.1 text (request line with path and query, Host, the
// client's User-Agent, the headers, Content-Length when there is a body, an
// empty line, the body; lines end in CR LF). Fails when the URL does not
// parse. A file part's content is not included.
Result<std::string> DumpRequest(const Request& request);

// The request's URL as errors and traces show it: its password masked, and
// without query and fragment when they are a credential (`secret_query`).
std::string ShownURL(const Request& request);

// The headers with every Authorization value reduced to its scheme and the
// mask ("Bearer [MASKED]").
Headers Masked(const Headers& headers);

// A header map in literal notation: `Header{"Accept":{"*/*"}, "X":{"a", "b"}}`,
// names canonical (Content-Type) and sorted, values grouped per name in order,
// texts double-quoted with backslash escapes.
std::string FormatHeaders(const Headers& headers);

// "Content-Type" for "content-type": upper case at the start and after each
// hyphen, lower case elsewhere (names with other than token characters are
// left as they are).
std::string CanonicalName(std::string_view name);

}  // namespace platform::http
