// The mechanics of the authenticated calls to the service: one request
// each, to a URL already built, bearer token, status 200 and nothing else
// (but for the JSON PUT, which takes its success rule), the whole response
// body handed back. Most commands name the operation instead (operations.h),
// which builds the URL and comes here; `project list` and the completion of
// project names call GetWrapper with the list-projects URL, and `project
// git` sends its JSON PUT with PutJSONWrapper.
#pragma once

#include <string>
#include <string_view>

#include "cmd/rest/session.h"
#include "cmd/rest/status_rule.h"
#include "platform/base/result.h"
#include "platform/http/client.h"

namespace cmd::rest {

platform::Result<std::string> GetWrapper(const NimbSession& session, const std::string& url);
platform::Result<std::string> DeleteWrapper(const NimbSession& session, const std::string& url);
platform::Result<std::string> PostCmdWrapper(const NimbSession& session, const std::string& url);
platform::Result<std::string> PutCmdWrapper(const NimbSession& session, const std::string& url);
// GetWrapper or one of its three twins, by `method`.
platform::Result<std::string> MethodWrapper(const std::string& method, const NimbSession& session,
                                            const std::string& url);
// Send the file at `file_path` as one multipart part named `field_name`,
// streamed from disk.
platform::Result<std::string> PostDataWrapper(const NimbSession& session, const std::string& url,
                                              const std::string& field_name,
                                              const std::string& file_path);
platform::Result<std::string> PutDataWrapper(const NimbSession& session, const std::string& url,
                                             const std::string& field_name,
                                             const std::string& file_path);
// PostDataWrapper or PutDataWrapper, by `method`.
platform::Result<std::string> DataWrapper(const std::string& method, const NimbSession& session,
                                          const std::string& url, const std::string& field_name,
                                          const std::string& file_path);

// Sends one PUT with `body` as JSON; the response body is read only for an
// error response's message. Fails when the request cannot be sent, and with the
// PUT status error when `rule` refuses the status.
platform::Status PutJSONWrapper(const NimbSession& session, const std::string& url,
                                std::string_view body, Success rule);

// GET whose 200 body streams into `file_path` instead of memory; for exports.
// The file is opened for writing without following a symbolic link (created
// with mode 0644 less the umask when missing) and is cut to the body's
// length. Any other status is the GET status error and nothing is written.
platform::Status GetToFileWrapper(const NimbSession& session, const std::string& url,
                                  const std::string& file_path);

// The two halves of GetWrapper and its three twins, for the many-at-once
// Fanout: the request (the place of the bearer token, which Transfer and
// Fanout fill in, User-Agent, only a 200 body read whole) and what becomes
// of its final answer (the status rule, the response traces, the body).
platform::http::Request CommandRequest(const std::string& method, const std::string& url);
platform::Result<std::string> CommandAnswer(const std::string& method,
                                            platform::Result<platform::http::Response> response,
                                            const NimbSession& session);

// "GET returns non 200 status: %s" for the method and status line.
std::string StatusErrorText(const std::string& method, const std::string& status_line);

// "vedorez/<version>": the User-Agent of every request the program sends.
std::string UserAgent();

}  // namespace cmd::rest
