// A request's body, produced by libcurl's read callback while it is sent:
// from memory or, for a file part, as
//
//   --<boundary>\r\n
//   Content-Disposition: form-data; name="<field>"; filename="<base name>"\r\n
//   Content-Type: application/octet-stream\r\n
//   \r\n
//   <file bytes, read from disk while sending>
//   \r\n--<boundary>--\r\n
//
// so memory use does not grow with the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/fs/path.h"
#include "platform/http/client.h"
#include "platform/http/internal.h"

namespace platform::http {
namespace {

// A backslash goes before each quote or backslash, so a name holding a quote does not end the
// quoted value early.
std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Only the base name goes into the header, so the local directory is not sent. The final empty
// line separates the part's headers from the file's bytes.
std::string PartHead(const FilePart& part) {
  return "--" + part.boundary + "\r\nContent-Disposition: form-data; name=\"" +
         EscapeQuotes(part.field_name) + "\"; filename=\"" +
         EscapeQuotes(platform::fs::Base(part.path)) +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// The leading CRLF belongs to the delimiter, not to the file's content.
std::string PartTail(const FilePart& part) { return "\r\n--" + part.boundary + "--\r\n"; }

}  // namespace

// piece counts 0 for head, 1 for the file, 2 for tail and 3 for done. A call returns bytes from
// one piece only, which may be fewer than room. Since 0 tells libcurl that the body is over, a
// used-up piece moves on to the next instead of returning.
size_t BodySource::Read(char* out, size_t room) {
  while (piece < 3) {
    if (piece == 0 || piece == 2) {
      const std::string& text = piece == 0 ? head : tail;
      if (offset < text.size()) {
        size_t n = std::min(room, text.size() - offset);
        std::memcpy(out, text.data() + offset, n);
        offset += n;
        return n;
      }
    } else if (fd >= 0) {
      for (;;) {
        // The descriptor's own position tracks the file; offset serves the two text pieces.
        ssize_t n = ::read(fd, out, room);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) break;
        if (errno == EINTR) continue;
        // The callback can return only an abort code, so the reason is kept here.
        error = Error("read " + file_path + ": " + SystemText(errno));
        return CURL_READFUNC_ABORT;
      }
    }
    ++piece;
    offset = 0;
  }
  return 0;
}

bool BodySource::Rewind() {
  // Seeking comes first: if it fails, as on a pipe, piece and offset stay as they were.
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) return false;
  piece = 0;
  offset = 0;
  return true;
}

size_t ReadCallback(char* out, size_t size, size_t count, void* user) {
  return static_cast<BodySource*>(user)->Read(out, size * count);
}

int SeekCallback(void* user, curl_off_t offset, int origin) {
  // Only a restart from the beginning is supported. CANTSEEK leaves libcurl free to find another
  // way, while FAIL ends the transfer.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<BodySource*>(user)->Rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Returns true when there is a body to send and false when there is none. source.fd is only
// borrowed from file, so file has to stay alive while the source is read.
Result<bool> OpenRequestBody(const Request& request, BodySource& source,
                             platform::fs::UniqueFd& file) {
  if (request.file_part) {
    const FilePart& part = *request.file_part;
    int fd = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error("open " + part.path + ": " + SystemText(errno));
    // Ownership is taken before the checks below, so their error returns close the descriptor too.
    file = platform::fs::UniqueFd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error("stat " + part.path + ": " + SystemText(errno));
    // Opening a directory for reading succeeds and only the read would fail, so it is refused
    // here, before anything is sent.
    if (S_ISDIR(st.st_mode)) return Error("read " + part.path + ": " + SystemText(EISDIR));
    source.head = PartHead(part);
    source.tail = PartTail(part);
    source.fd = fd;
    source.file_path = part.path;
    // A head of 150 bytes, a tail of 70 and a file of 1000 give 1220. Other kinds, such as a pipe,
    // have no size to rely on, so -1 stands for unknown.
    source.size = S_ISREG(st.st_mode)
                      ? static_cast<int64_t>(source.head.size() + source.tail.size()) + st.st_size
                      : -1;
    return true;
  }
  // An empty POST still counts as having a body, of size 0; an empty GET does not.
  if (!request.body.empty() || MethodSendsLength(request.method)) {
    source.head = request.body;
    source.size = static_cast<int64_t>(request.body.size());
    return true;
  }
  return false;
}

std::string NewBoundary() {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 15; ++i) {
    uint32_t word = device();
    // Four digits from the low 16 bits of each word, lowest first: a word ending in abcd gives
    // "dcba". Fifteen words make the 60 digits.
    for (int j = 0; j < 4; ++j) out.push_back(kDigits[(word >> (4 * j)) & 0xf]);
  }
  return out;
}

std::string MultipartContentType(std::string_view boundary) {
  return "multipart/form-data; boundary=" + std::string(boundary);
}

}  // namespace platform::http
