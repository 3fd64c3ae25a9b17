// The mechanics of the authenticated calls to the service. Each sends its
// request through Transfer (transport.h: the bearer token, repeats, token
// renewal), accepts status 200 only (the JSON PUT: what its rule accepts; of
// an error response only the service's explanation is read) and traces
// headers with the token masked.
#include "cmd/rest/httpwrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include "cmd/rest/transport.h"
#include "platform/fs/fs.h"
#include "platform/fs/path.h"
#include "platform/http/client.h"
#include "platform/http/trace.h"
#include "platform/log/log.h"

namespace cmd::rest {
namespace {

namespace http = platform::http;
namespace log = platform::log;

enum class BodyTrace { Text, Bytes };

http::Request NewRequest(const std::string& method, const std::string& url) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.user_agent = UserAgent();
  request.read_body = http::ReadBody::OnlyOn200;
  return request;
}

// Where the bearer token goes: Transfer writes the session's token into it
// (it keeps the header's place on the wire, and traces show it masked).
http::Header bearerSlot() { return {"Authorization", "Bearer"}; }

void TraceResponseHeaders(const http::Response& response) {
  if (log::Enabled(log::Level::Debug)) {
    log::Debug("response header: " + http::FormatHeaders(http::Masked(response.headers)));
  }
}

// Applies the status rule, traces and hands back the body.
platform::Result<std::string> answerBody(const std::string& method,
                                         platform::Result<http::Response> response,
                                         const NimbSession& session, BodyTrace trace) {
  if (!response) return response.error();
  if (Judge(Success::Only200, response->status_code) != StatusOutcome::Answer) {
    return StatusError(method, *response, &session);
  }
  TraceResponseHeaders(*response);
  if (log::Enabled(log::Level::Debug)) {
    log::Debug("response body: " +
               (trace == BodyTrace::Text ? response->body : log::Bytes(response->body)));
  }
  return std::move(response->body);
}

platform::Result<std::string> Exchange(const http::Request& request, const NimbSession& session,
                                       BodyTrace trace) {
  return answerBody(request.method, Transfer(request, &session), session, trace);
}

}  // namespace

http::Request CommandRequest(const std::string& method, const std::string& url) {
  http::Request request = NewRequest(method, url);
  if (method == "PUT")
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  request.headers.push_back(bearerSlot());
  return request;
}

platform::Result<std::string> CommandAnswer(const std::string& method,
                                            platform::Result<http::Response> response,
                                            const NimbSession& session) {
  return answerBody(method, std::move(response), session, BodyTrace::Text);
}

namespace {

platform::Result<std::string> CommandCall(const std::string& method, const NimbSession& session,
                                          const std::string& url) {
  http::Request request = CommandRequest(method, url);
  if (method == "POST") {
    http::Request shown = request;
    shown.headers = http::Masked(request.headers);
    auto dump = http::DumpRequest(shown);
    if (!dump) log::Error("request dump error: " + dump.error().message());
    log::Debug("request: " + (dump ? *dump : std::string()));
  }
  return Exchange(request, session, BodyTrace::Text);
}

}  // namespace

platform::Result<std::string> DataWrapper(const std::string& method, const NimbSession& session,
                                          const std::string& url, const std::string& field_name,
                                          const std::string& file_path) {
  // An upload answers with bytes of its own choosing, an import with text.
  const BodyTrace trace = method == "POST" ? BodyTrace::Bytes : BodyTrace::Text;
  const std::string verb = method == "POST" ? "upload" : "import";
  http::Request request = NewRequest(method, url);
  http::FilePart part{field_name, file_path, http::NewBoundary()};
  request.headers = {bearerSlot(), {"Content-Type", http::MultipartContentType(part.boundary)}};
  request.file_part = std::move(part);
  if (log::Enabled(log::Level::Debug)) {
    log::Debug("request header: " + http::FormatHeaders(http::Masked(request.headers)));
  }
  auto response =
      TransferWithProgress(request, verb + " " + platform::fs::Base(file_path), &session);
  return answerBody(method, std::move(response), session, trace);
}

std::string UserAgent() { return std::string("vedorez/") + VEDOREZ_VERSION; }

std::string StatusErrorText(const std::string& method, const std::string& status_line) {
  return method + " returns non 200 status: " + status_line;
}

platform::Result<std::string> MethodWrapper(const std::string& method, const NimbSession& session,
                                            const std::string& url) {
  return CommandCall(method, session, url);
}

platform::Result<std::string> GetWrapper(const NimbSession& session, const std::string& url) {
  return CommandCall("GET", session, url);
}

platform::Result<std::string> DeleteWrapper(const NimbSession& session, const std::string& url) {
  return CommandCall("DELETE", session, url);
}

platform::Result<std::string> PostCmdWrapper(const NimbSession& session, const std::string& url) {
  return CommandCall("POST", session, url);
}

platform::Result<std::string> PutCmdWrapper(const NimbSession& session, const std::string& url) {
  return CommandCall("PUT", session, url);
}

platform::Result<std::string> PostDataWrapper(const NimbSession& session, const std::string& url,
                                              const std::string& field_name,
                                              const std::string& file_path) {
  return DataWrapper("POST", session, url, field_name, file_path);
}

platform::Result<std::string> PutDataWrapper(const NimbSession& session, const std::string& url,
                                             const std::string& field_name,
                                             const std::string& file_path) {
  return DataWrapper("PUT", session, url, field_name, file_path);
}

platform::Status PutJSONWrapper(const NimbSession& session, const std::string& url,
                                std::string_view body, Success rule) {
  http::Request request = NewRequest("PUT", url);
  request.body = std::string(body);
  request.headers = {bearerSlot(), {"Content-Type", "application/json; charset=utf-8"}};
  log::Debug("request header: " + http::FormatHeaders(http::Masked(request.headers)));
  auto response = Transfer(request, &session);
  if (!response) return response.error();
  log::Debug("response header: " + http::FormatHeaders(http::Masked(response->headers)));
  log::Debug("response status: " + std::to_string(response->status_code));
  if (Judge(rule, response->status_code) == StatusOutcome::ErrorResponse) {
    return StatusError("PUT", *response, &session);
  }
  return platform::Ok();
}

platform::Status GetToFileWrapper(const NimbSession& session, const std::string& url,
                                  const std::string& file_path) {
  int raw = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (raw < 0) return platform::fs::SystemError("open", file_path, errno);
  platform::fs::UniqueFd file(raw);
  http::Request request = NewRequest("GET", url);
  request.headers.push_back(bearerSlot());
  request.response_fd = file.get();
  auto response = TransferWithProgress(std::move(request), "export", &session);
  if (!response) return response.error();
  if (Judge(Success::Only200, response->status_code) != StatusOutcome::Answer) {
    return StatusError("GET", *response, &session);
  }
  // The file may have held more than this body.
  off_t written = ::lseek(file.get(), 0, SEEK_CUR);
  if (written < 0 || ::ftruncate(file.get(), written) != 0) {
    return platform::fs::SystemError("truncate", file_path, errno);
  }
  TraceResponseHeaders(*response);
  log::Debug("response body: " + std::to_string(written) + " bytes written to " + file_path);
  return file.Close();
}

}  // namespace cmd::rest
