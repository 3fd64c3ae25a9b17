// Inside the HTTP layer: the URL parser and the header text rules that the
// transport (client.cpp, request.cpp) and the trace rendering (trace.cpp)
// share, and the request body (body.cpp) that the transport sends. Includes
// curl, so only this layer includes it.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/fs/fs.h"

namespace platform::http {

struct UrlFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// A URL as libcurl's parser reads it (the handle goes on the easy handle).
// Scheme and host, which every request's set-up asks for, are read at once;
// the rest only when a trace or an error needs it, since each part read
// costs an allocation and a print.
struct ParsedUrl {
  Url handle;
  std::string scheme, host;
  std::string Port() const;  // empty for the scheme's default
  std::string Path() const;
  std::string Query() const;
};

// Parses an absolute URL (any scheme; the path kept as written, blanks and
// controls percent-encoded). Fails with `parse "<redacted url>": <reason>`.
Result<ParsedUrl> ParseUrl(const std::string& text);

// `s` without leading and trailing blanks, tabs, CRs and LFs: the white space
// of a header or status line and of its CR LF end. A vertical tab or form
// feed is no white space in HTTP: it stays, visible in traces.
std::string Trim(std::string_view s);

// Whether the method sends a Content-Length even with an empty body.
bool MethodSendsLength(std::string_view method);

// strerror's text for `err`, its first letter in lower case.
std::string SystemText(int err);

// Produces the body: `head`, then the file (when there is one), then `tail`.
struct BodySource {
  std::string head;
  int fd = -1;
  std::string tail;
  std::string file_path;
  int64_t size = 0;  // -1 when the file's size is not known up front

  size_t offset = 0;  // within the current piece
  int piece = 0;      // 0 head, 1 file, 2 tail, 3 done
  std::optional<Error> error;

  // Up to `room` bytes of the body, 0 at its end, CURL_READFUNC_ABORT (with
  // `error` set) when the file cannot be read.
  size_t Read(char* out, size_t room);
  // Back to the start, for a request libcurl sends again.
  bool Rewind();
};

// libcurl's read and seek callbacks over a BodySource (`user`).
size_t ReadCallback(char* out, size_t size, size_t count, void* user);
int SeekCallback(void* user, curl_off_t offset, int origin);

struct Request;
// Sets `source` up for `request`'s body: the file part's file (opened into
// `file`, kept open while it is sent) or the request's own body. Returns
// whether the request has a body; fails when the file cannot be opened or
// examined, or is a directory.
Result<bool> OpenRequestBody(const Request& request, BodySource& source,
                             platform::fs::UniqueFd& file);

}  // namespace platform::http
