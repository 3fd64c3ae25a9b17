/*
 * Renders requests and header lists as text for traces. Masking and rendering are separate steps:
 * DumpRequest and FormatHeaders write the header values they are given, so credentials stay
 * readable unless the headers went through Masked first. `secret_query` makes both ShownURL and
 * DumpRequest leave the query out. FormatHeaders relies on CanonicalName to bring different
 * spellings of one name together.
 */
#include "platform/http/trace.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/quote.h"
#include "platform/base/secret.h"
#include "platform/base/url.h"
#include "platform/http/internal.h"

namespace platform::http {

std::string ShownURL(const Request& request) {
  if (!request.secret_query) return Redacted(request.url);
  return Redacted(std::string_view(request.url).substr(0, request.url.find_first_of("?#")));
}

Result<std::string> DumpRequest(const Request& request) {
  Result<ParsedUrl> url = ParseUrl(request.url);
  if (!url) return url.error();
  const std::string path = url->Path();
  const std::string query = url->Query();
  const std::string port = url->Port();
  std::string target = path.empty() ? "/" : path;
  if (!query.empty() && !request.secret_query) target += "?" + query;
  std::string host = url->host;
  if (!port.empty()) host += ":" + port;
  std::string dump = request.method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!request.user_agent.empty()) dump += "User-Agent: " + request.user_agent + "\r\n";
  for (const Header& header : request.headers) {
    dump += header.name + ": " + Trim(header.value) + "\r\n";
  }
  // An empty POST still gets "Content-Length: 0". A file part counts as a body, but neither a
  // length nor any content is written for it.
  bool has_body = request.file_part || !request.body.empty() || MethodSendsLength(request.method);
  if (has_body && !request.file_part) {
    dump += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  dump += "\r\n";
  if (!request.file_part) dump += request.body;
  return dump;
}

Headers Masked(const Headers& headers) {
  Headers out = headers;
  for (Header& header : out) {
    if (!ascii::EqualFold(header.name, "Authorization") &&
        !ascii::EqualFold(header.name, "Proxy-Authorization")) {
      continue;
    }
    std::string value = Trim(header.value);
    size_t blank = value.find(' ');
    std::string scheme = blank != std::string::npos ? value.substr(0, blank) : value;
    bool known = ascii::EqualFold(scheme, "Bearer") || ascii::EqualFold(scheme, "Basic");
    // A lone word that is no known scheme may itself be the credential, so "rawtoken" becomes the
    // mask alone, while "Bearer" keeps its scheme.
    header.value = (blank != std::string::npos || known) ? scheme + " " + std::string(kMask)
                                                         : std::string(kMask);
  }
  return out;
}

std::string CanonicalName(std::string_view name) {
  for (char c : name) {
    // strchr also finds the terminating NUL of the list, so a NUL in the name has to be ruled out
    // separately.
    if (!(ascii::IsAlnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr) || c == '\0') {
      return std::string(name);
    }
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? ascii::ToUpper(c) : ascii::ToLower(c);
    upper = c == '-';
  }
  return out;
}

std::string FormatHeaders(const Headers& headers) {
  // The map gives the sorted order, and the canonical key puts "x-multi" and "X-Multi" in one
  // group with values in arrival order.
  std::map<std::string, std::vector<std::string>> grouped;
  for (const Header& header : headers) grouped[CanonicalName(header.name)].push_back(header.value);
  std::string out = "Header{";
  bool first = true;
  for (const auto& [name, values] : grouped) {
    if (!first) out += ", ";
    first = false;
    out += Quote(name) + ":{";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ", ";
      out += Quote(values[i]);
    }
    out += "}";
  }
  return out + "}";
}

}  // namespace platform::http
