// Which statuses of the service's answers count as success: each operation
// names its rule (operations.h), and the call applies it once to the final
// answer (httpwrapper.cpp), alone or many at once.
#pragma once

namespace cmd::rest {

enum class Success {
  Only200,  // 200 is the answer; any other status is the status error
  // 200 is the answer; another status below 500 means "none" (empty), but
  // for 401 and 403: a service that refuses the client is not a flow that
  // never ran.
  NoRunBelow500,
  Below400,  // any success or redirect status; the answer's body is not used
};

// What an answer with `status` is under `rule`: the answer, "none" (an
// empty answer), or an error response.
enum class StatusOutcome { Answer, None, ErrorResponse };
StatusOutcome Judge(Success rule, int status);

}  // namespace cmd::rest
