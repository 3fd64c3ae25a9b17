// How an operation's request goes out and what its answer comes to. Each
// request goes through Transfer (transport.h) with the operation's
// idempotence; the final answer is judged once by the operation's rule
// (status_rule.h), and of an error response only the service's explanation
// is read (StatusError). Traces show headers with the token masked.
#include "cmd/rest/httpwrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "cmd/rest/httpwrapper_internal.h"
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

// How answerBody writes a body to the debug log: as the text it is, or through log::Bytes as a
// list of decimal byte values.
enum class BodyTrace { Text, Bytes };

constexpr std::string_view kJSONType = "application/json; charset=utf-8";

// The part common to all payloads. It sets no headers: each caller adds its own, with the bearer
// slot among them, in the order they are to go out.
http::Request newRequest(const Operation& op, const std::string& url) {
  http::Request request;
  request.method = std::string(op.method);
  request.url = url;
  request.user_agent = UserAgent();
  // A body with another status may thus arrive cut, which is why serviceMessage has to look at
  // whether it is complete.
  request.read_body = http::ReadBody::OnlyOn200;
  return request;
}

// Where the bearer token goes: Transfer writes the session's token into it
// (it keeps the header's place on the wire, and traces show it masked).
http::Header bearerSlot() { return {"Authorization", "Bearer"}; }

// Called before Transfer, when the Authorization header holds just the word Bearer; the masking
// shows it as "Bearer [MASKED]" all the same. Checking the level first spares the formatting when
// debug traces are off.
void traceRequestHeaders(const http::Request& request) {
  if (log::Enabled(log::Level::Debug)) {
    log::Debug("request header: " + http::FormatHeaders(http::Masked(request.headers)));
  }
}

void traceResponseHeaders(const http::Response& response) {
  if (log::Enabled(log::Level::Debug)) {
    log::Debug("response header: " + http::FormatHeaders(http::Masked(response.headers)));
  }
}

// What `op`'s rule makes of a final answer other than its answer proper: an
// empty answer ("none") or the status error. Nothing for the answer proper.
std::optional<platform::Result<std::string>> unlessAnswer(const Operation& op,
                                                          const http::Response& response,
                                                          const NimbSession& session) {
  // An empty optional and an optional holding "" differ: the first tells the caller to go on with
  // the body, the second is a finished, successful answer. Under kPut, for example, a 204 is
  // neither and falls through to the status error.
  switch (Judge(op.success, response.status_code)) {
    case StatusOutcome::Answer:
      return std::nullopt;
    case StatusOutcome::None:
      return std::string();
    case StatusOutcome::ErrorResponse:
      break;
  }
  return StatusError(op.method, response, &session);
}

// The answer under `op`'s rule, its body traced.
platform::Result<std::string> answerBody(const Operation& op,
                                         platform::Result<http::Response> response,
                                         const NimbSession& session, BodyTrace trace) {
  // Without a response there is no status to judge, so the transport's error is handed on
  // unchanged.
  if (!response) return response.error();
  // Returning here skips the traces below, so an error response leaves no header or body trace
  // from this function.
  if (auto other = unlessAnswer(op, *response, session)) return std::move(*other);
  traceResponseHeaders(*response);
  if (log::Enabled(log::Level::Debug)) {
    log::Debug("response body: " +
               (trace == BodyTrace::Text ? response->body : log::Bytes(response->body)));
  }
  // The body is moved out, so this has to stay after the trace that reads it.
  return std::move(response->body);
}

// No payload: the method and the URL say it all (a POST's request is traced
// whole).
platform::Result<std::string> sendNothing(const NimbSession& session, const Operation& op,
                                          const std::string& url) {
  // Built by the same function as a Fanout request, so both ways of sending an operation give the
  // same headers.
  http::Request request = OperationRequest(op, url);
  if (op.method == "POST") {
    // The masked headers go into a copy. Masking the request itself would put the mask where
    // Transfer expects the bearer slot.
    http::Request shown = request;
    shown.headers = http::Masked(request.headers);
    auto dump = http::DumpRequest(shown);
    // A failed dump costs only the trace: the error is logged and the request still goes out.
    if (!dump) log::Error("request dump error: " + dump.error().message());
    log::Debug("request: " + (dump ? *dump : std::string()));
  }
  return answerBody(op, Transfer(request, op.idempotence, &session), session, BodyTrace::Text);
}

platform::Result<std::string> sendFile(const NimbSession& session, const Operation& op,
                                       const std::string& url, const std::string& file_path) {
  // An upload answers with bytes of its own choosing, an import with text.
  const bool post = op.method == "POST";
  // The verb is used just for the label given to TransferWithProgress, such as "upload c.zip"; the
  // method sent comes from op.
  const std::string verb = post ? "upload" : "import";
  http::Request request = newRequest(op, url);
  http::FilePart part{std::string(op.part), file_path, http::NewBoundary()};
  // The header must name the very boundary that separates the part, or the receiver cannot find
  // the file in the body. It is read here, before part is moved into the request.
  request.headers = {bearerSlot(), {"Content-Type", http::MultipartContentType(part.boundary)}};
  request.file_part = std::move(part);
  traceRequestHeaders(request);
  auto response = TransferWithProgress(request, op.idempotence,
                                       verb + " " + platform::fs::Base(file_path), &session);
  // The trace form follows the method, not the content: a POST's answer is listed as bytes even
  // when it is plain text.
  return answerBody(op, std::move(response), session, post ? BodyTrace::Bytes : BodyTrace::Text);
}

// The answer's body is not read; its status is traced.
platform::Result<std::string> sendJSON(const NimbSession& session, const Operation& op,
                                       const std::string& url, const std::string& body) {
  http::Request request = newRequest(op, url);
  request.body = body;
  request.headers = {bearerSlot(), {"Content-Type", std::string(kJSONType)}};
  traceRequestHeaders(request);
  auto response = Transfer(request, op.idempotence, &session);
  if (!response) return response.error();
  // Headers and status are traced before the judging, so unlike in answerBody they reach the log
  // for an error response too.
  traceResponseHeaders(*response);
  log::Debug("response status: " + std::to_string(response->status_code));
  if (auto other = unlessAnswer(op, *response, session)) return std::move(*other);
  // An answer proper and an empty one both come to "" here, so a caller cannot tell them apart.
  return std::string();
}

platform::Result<std::string> answerToFile(const NimbSession& session, const Operation& op,
                                           const std::string& url, const std::string& file_path) {
  // Opened before the request is built, so a path that cannot be written fails with nothing sent.
  // Without O_TRUNC the open leaves existing content in place; what remains of it is cut off
  // further down, once the status is accepted. O_NOFOLLOW refuses a path whose last component is a
  // symbolic link, and 0644, less the umask, applies to a newly created file only.
  int raw = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (raw < 0) return platform::fs::SystemError("open", file_path, errno);
  // Owns the descriptor from here on, so the early returns below close it.
  platform::fs::UniqueFd file(raw);
  http::Request request = newRequest(op, url);
  request.headers.push_back(bearerSlot());
  // The request borrows the number; file stays the owner and must remain open until the transfer
  // has returned.
  request.response_fd = file.get();
  auto response = TransferWithProgress(std::move(request), op.idempotence, "export", &session);
  if (!response) return response.error();
  if (auto other = unlessAnswer(op, *response, session)) return std::move(*other);
  // The file may have held more than this body.
  off_t written = ::lseek(file.get(), 0, SEEK_CUR);
  // The || skips ftruncate after a failed lseek, so errno belongs to the call that failed; both
  // are reported as "truncate".
  if (written < 0 || ::ftruncate(file.get(), written) != 0) {
    return platform::fs::SystemError("truncate", file_path, errno);
  }
  traceResponseHeaders(*response);
  log::Debug("response body: " + std::to_string(written) + " bytes written to " + file_path);
  // Closed by hand because some write errors surface only at close, and the destructor has no way
  // to return one.
  if (platform::Status closed = file.Close(); !closed) return closed.error();
  return std::string();
}

// The wrappers' calls: the URL comes whole (no path), status 200 only.
constexpr Operation kGet{
    .name = "GET", .method = "GET", .path = {}, .idempotence = Idempotence::Idempotent};
// This and the next two leave idempotence at Operation's default; kGet alone declares that it may
// be repeated.
constexpr Operation kDelete{.name = "DELETE", .method = "DELETE", .path = {}};
constexpr Operation kPost{.name = "POST", .method = "POST", .path = {}};
constexpr Operation kPut{.name = "PUT", .method = "PUT", .path = {}};

}  // namespace

http::Request OperationRequest(const Operation& op, const std::string& url) {
  http::Request request = newRequest(op, url);
  // A PUT declares JSON even though it has no body here. The type is added before the bearer slot
  // because headers go out in this order, and the tests compare the request's head as a whole.
  if (op.method == "PUT") request.headers.push_back({"Content-Type", std::string(kJSONType)});
  request.headers.push_back(bearerSlot());
  return request;
}

// Ends a Fanout call as sendNothing ends a single one, with the body always traced as text.
platform::Result<std::string> OperationAnswer(const Operation& op,
                                              platform::Result<http::Response> response,
                                              const NimbSession& session) {
  return answerBody(op, std::move(response), session, BodyTrace::Text);
}

// The type held by the payload picks the way to send. A payload that is none of the three, such as
// the default argument, ends at sendNothing. On success SendJSON and AnswerToFile give "", the
// others the response's body.
platform::Result<std::string> SendTo(const NimbSession& session, const Operation& op,
                                     const std::string& url, const Payload& payload) {
  if (const auto* file = std::get_if<SendFile>(&payload)) {
    return sendFile(session, op, url, file->path);
  }
  if (const auto* json = std::get_if<SendJSON>(&payload)) {
    return sendJSON(session, op, url, json->body);
  }
  if (const auto* target = std::get_if<AnswerToFile>(&payload)) {
    return answerToFile(session, op, url, target->path);
  }
  return sendNothing(session, op, url);
}

std::string UserAgent() { return std::string("vedorez/") + VEDOREZ_VERSION; }

// status_line is the code with its reason, such as "404 Not Found", without the HTTP version.
std::string StatusErrorText(const std::string& method, const std::string& status_line) {
  return method + " returns non 200 status: " + status_line;
}

platform::Result<std::string> GetWrapper(const NimbSession& session, const std::string& url) {
  return SendTo(session, kGet, url);
}

platform::Result<std::string> DeleteWrapper(const NimbSession& session, const std::string& url) {
  return SendTo(session, kDelete, url);
}

platform::Result<std::string> PostCmdWrapper(const NimbSession& session, const std::string& url) {
  return SendTo(session, kPost, url);
}

platform::Result<std::string> PutCmdWrapper(const NimbSession& session, const std::string& url) {
  return SendTo(session, kPut, url);
}

// The part's name is known only at the call, so the Operation is a temporary instead of a constant
// like kPost. It lives until SendTo returns, and the request has ended by then.
platform::Result<std::string> PostDataWrapper(const NimbSession& session, const std::string& url,
                                              const std::string& field_name,
                                              const std::string& file_path) {
  return SendTo(session, {.name = "POST", .method = "POST", .path = {}, .part = field_name}, url,
                SendFile{file_path});
}

platform::Result<std::string> PutDataWrapper(const NimbSession& session, const std::string& url,
                                             const std::string& field_name,
                                             const std::string& file_path) {
  return SendTo(session, {.name = "PUT", .method = "PUT", .path = {}, .part = field_name}, url,
                SendFile{file_path});
}

}  // namespace cmd::rest
