// The contract's plain parts: the text helpers the layer shares, URLs and
// their origins, and Send, one request driven on the engine until it ends.
#include "platform/http/client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/url.h"
#include "platform/http/easy_state.h"
#include "platform/http/internal.h"
#include "platform/http/multi.h"

namespace platform::http {
namespace {

// Strings from libcurl's URL functions must be released with curl_free, not delete.
struct CurlStringFree {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

}  // namespace

// ---- Text helpers ----------------------------------------------------------

std::string Trim(std::string_view s) { return std::string(ascii::Trim(s, " \t\r\n")); }

// These methods announce a length even when it is 0, which is why OpenRequestBody asks here. The
// comparison is case-sensitive.
bool MethodSendsLength(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The text is copied out of strerror's storage before its first letter is lowered, so that it
// reads well after a colon.
std::string SystemText(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    reason[0] = ascii::ToLower(reason[0]);
  }
  return reason;
}

// "Get", "Post": how transport errors name the method.
std::string MethodWord(std::string_view method) {
  std::string word;
  for (size_t i = 0; i < method.size(); ++i) {
    word.push_back(i == 0 ? ascii::ToUpper(method[i]) : ascii::ToLower(method[i]));
  }
  return word;
}

namespace {

// ---- URLs ------------------------------------------------------------------

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  // A part that is absent and one that cannot be read both give "", so callers cannot tell them
  // apart.
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return "";
  CurlString owned(raw);
  return owned.get();
}

}  // namespace

Result<ParsedUrl> ParseUrl(const std::string& text) {
  ParsedUrl parsed;
  parsed.handle.reset(curl_url());
  if (!parsed.handle) return Error("parse " + Redacted(text) + ": out of memory");
  // The flags let a scheme unknown to libcurl parse, keep "/a/../b" as written instead of
  // resolving it, and percent-encode characters such as blanks.
  CURLUcode rc = curl_url_set(parsed.handle.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_URLENCODE);
  if (rc != CURLUE_OK) {
    std::string reason = curl_url_strerror(rc);
    if (!reason.empty()) {
      reason[0] = ascii::ToLower(reason[0]);
    }
    // The URL goes through Redacted on its way into the message; keep that for any new error here.
    return Error("parse \"" + Redacted(text) + "\": " + reason);
  }
  CURLU* u = parsed.handle.get();
  parsed.scheme = UrlPart(u, CURLUPART_SCHEME);
  parsed.host = UrlPart(u, CURLUPART_HOST);
  return parsed;
}

std::string ParsedUrl::Port() const {
  // A port equal to the scheme's default is reported as "", the same as no port at all.
  return UrlPart(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
}
std::string ParsedUrl::Path() const { return UrlPart(handle.get(), CURLUPART_PATH); }
std::string ParsedUrl::Query() const { return UrlPart(handle.get(), CURLUPART_QUERY); }

bool SameOrigin(const std::string& a, const std::string& b) {
  auto x = ParseUrl(a);
  auto y = ParseUrl(b);
  // A URL that does not parse has no origin, so it matches nothing, not even itself.
  if (!x || !y) return false;
  auto port = [](const ParsedUrl& u) {
    std::string given = u.Port();
    if (!given.empty()) return given;
    return std::string(u.scheme == "https" ? "443" : "80");
  };
  return ascii::EqualFold(x->scheme, y->scheme) && ascii::EqualFold(x->host, y->host) &&
         port(*x) == port(*y);
}

Result<Response> Send(const Request& request) {
  // A Multi of its own carries just this request, so a failed start is returned at once.
  Multi one;
  if (Status started = one.Start(0, request); !started) return started.error();
  for (;;) {
    std::vector<Multi::Ended> ended = one.Poll(std::chrono::milliseconds(1000));
    // An empty list means the transfer is still running and the loop asks again. Nothing else was
    // started on this Multi, so the first entry is this request's, and its response can be moved
    // out.
    if (!ended.empty()) return std::move(ended.front().response);
  }
}

}  // namespace platform::http
