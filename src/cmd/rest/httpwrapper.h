// The mechanics of an authenticated call to the service, under the one entry
// (Call, operations.h), which builds the URL and comes here: SendTo sends an
// operation's request to a URL already built, with its payload and the
// bearer token, through Transfer (transport.h: repeats by the operation's
// idempotence, token renewal), and judges the final answer once by the
// operation's rule. Traces show headers with the token masked.
//
// The six wrappers of the service's calls, each taking a complete URL and
// accepting status 200 and nothing else, are names over SendTo with the
// method (a GET may be repeated, the others are mutations); the program's
// commands name an operation instead.
#pragma once

#include <string>

#include "cmd/rest/operations.h"
#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::rest {

// Call with the URL given: what Call does after building it.
platform::Result<std::string> SendTo(const NimbSession& session, const Operation& op,
                                     const std::string& url, const Payload& payload = {});

platform::Result<std::string> GetWrapper(const NimbSession& session, const std::string& url);
platform::Result<std::string> DeleteWrapper(const NimbSession& session, const std::string& url);
platform::Result<std::string> PostCmdWrapper(const NimbSession& session, const std::string& url);
platform::Result<std::string> PutCmdWrapper(const NimbSession& session, const std::string& url);
// Send the file at `file_path` as one multipart part named `field_name`,
// streamed from disk.
platform::Result<std::string> PostDataWrapper(const NimbSession& session, const std::string& url,
                                              const std::string& field_name,
                                              const std::string& file_path);
platform::Result<std::string> PutDataWrapper(const NimbSession& session, const std::string& url,
                                             const std::string& field_name,
                                             const std::string& file_path);

// "GET returns non 200 status: %s" for the method and status line.
std::string StatusErrorText(const std::string& method, const std::string& status_line);

// "vedorez/<version>": the User-Agent of every request the program sends.
std::string UserAgent();

}  // namespace cmd::rest
