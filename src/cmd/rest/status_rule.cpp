/*
 * Maps an HTTP status to an outcome in one pure function that keeps no state.
 */
#include "cmd/rest/status_rule.h"

namespace cmd::rest {

StatusOutcome Judge(Success rule, int status) {
  switch (rule) {
    case Success::Only200:
      return status == 200 ? StatusOutcome::Answer : StatusOutcome::ErrorResponse;
    case Success::NoRunBelow500:
      if (status == 200) return StatusOutcome::Answer;
      if (status == 401 || status == 403) return StatusOutcome::ErrorResponse;
      // 200, 401 and 403 have returned by here, so 404 gives None, as does 201, while 500 gives
      // ErrorResponse.
      return status < 500 ? StatusOutcome::None : StatusOutcome::ErrorResponse;
    case Success::Below400:
      return status < 400 ? StatusOutcome::Answer : StatusOutcome::ErrorResponse;
  }
  return StatusOutcome::ErrorResponse;
}

}  // namespace cmd::rest
