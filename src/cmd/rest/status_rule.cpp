#include "cmd/rest/status_rule.h"

namespace cmd::rest {

Verdict Judge(Success rule, int status) {
  switch (rule) {
    case Success::Only200:
      return status == 200 ? Verdict::Answer : Verdict::Refused;
    case Success::NoRunBelow500:
      if (status == 200) return Verdict::Answer;
      if (status == 401 || status == 403) return Verdict::Refused;
      return status < 500 ? Verdict::None : Verdict::Refused;
    case Success::Below400:
      return status < 400 ? Verdict::Answer : Verdict::Refused;
  }
  return Verdict::Refused;
}

}  // namespace cmd::rest
