/*
 * Asks the service for the current user and hands back the decoded ID; a failed call or decode
 * ends the look-up with its own error.
 */
#include "cmd/rest/user.h"

#include "cmd/rest/decode.h"
#include "cmd/rest/operations.h"
#include "platform/log/log.h"

namespace cmd::rest {

platform::Result<std::string> GetUserID(const NimbSession& session) {
  auto body = Call(session, kCurrentUser);
  if (!body) return body.error();
  // Spares building the body's text when debug lines are off.
  if (platform::log::Enabled(platform::log::Level::Debug)) {
    platform::log::Debug("user response: " + platform::log::Bytes(*body));
  }
  auto user = decodeCurrentUser(*body);
  if (!user) return user.error();
  platform::log::Debug("user ID: " + user->id);
  return std::move(user->id);
}

}  // namespace cmd::rest
