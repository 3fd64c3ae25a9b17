/*
 * Turns JSON texts into the module's typed structs and reports the first member of the wrong type.
 * The three public decoders have one shape: ParseObject checks syntax and that the root is an
 * object, then Text and SecretText copy members one at a time. A member that is absent or null
 * leaves its destination as it was, which lets decodeSession lay a cached text over a session that
 * already holds values.
 */
#include "cmd/rest/decode.h"

#include <optional>

#include "cmd/rest/timefmt.h"
#include "platform/json/reader.h"

namespace cmd::rest {
namespace {

using platform::Error;
using platform::json::Value;

// A number is shown with its value, since the kind alone would not explain the refusal: 1.5 for
// "expires_in" is a number too, just not an "int".
Error TypeError(const Value& value, std::string_view into, std::string_view type) {
  std::string kind = platform::json::TypeName(value.type());
  if (value.IsNumber()) kind += " " + value.Dump();
  return Error("json: cannot unmarshal " + kind + " into " + std::string(into) + " of type " +
               std::string(type));
}

// Parses a whole text that must hold one JSON object.
platform::Result<platform::json::Document> ParseObject(std::string_view text,
                                                       std::string_view what) {
  auto parsed = platform::json::Parse(
      text, {.errors = platform::json::Errors::Brief, .prefix = "invalid JSON: "});
  if (!parsed) return parsed.error();
  // Valid JSON such as [] passes the parser and is refused here, so callers may look up members on
  // the root without checking its type.
  if (const Value root = parsed->Root(); !root.IsObject()) {
    return Error("json: cannot unmarshal " + std::string(platform::json::TypeName(root.type())) +
                 " into " + std::string(what));
  }
  return parsed;
}

// Reads member `key` into `out` when it is a text; null or absent leave it.
platform::Status Text(const Value& object, const char* key, std::string& out) {
  auto member = object.Find(key);
  if (!member || member->IsNull()) return platform::Ok();
  if (!member->IsString()) {
    return TypeError(*member, "field \"" + std::string(key) + "\"", "string");
  }
  out = member->Text();
  return platform::Ok();
}

// Text leaves `raw` empty both for an absent member and for "", so the member is looked up again
// to tell them apart: "" replaces the secret with an empty one, while null or absent keeps the old
// value.
platform::Status SecretText(const Value& object, const char* key, platform::Secret& out) {
  std::string raw;
  if (platform::Status s = Text(object, key, raw); !s) return s;
  if (auto member = object.Find(key); member && !member->IsNull()) {
    out = platform::Secret(std::move(raw));
  }
  return platform::Ok();
}

// A member that is a text, or nothing (absent, or of another type).
std::optional<std::string> TextOnly(const Value& object, const char* key) {
  auto member = object.Find(key);
  if (!member || !member->IsString()) return std::nullopt;
  return member->Text();
}

}  // namespace

platform::Result<TokenResponse> decodeTokenResponse(std::string_view body) {
  auto parsed = ParseObject(body, "token response");
  if (!parsed) return parsed.error();
  const Value object = parsed->Root();
  TokenResponse response;
  // The braces run all three reads, in order, before the loop looks at the first status. The error
  // returned is therefore the first in list order, and the half-filled response is dropped with
  // it.
  for (auto status : {Text(object, "token_type", response.token_type),
                      SecretText(object, "access_token", response.access_token),
                      SecretText(object, "refresh_token", response.refresh_token)}) {
    if (!status) return status.error();
  }
  if (auto member = object.Find("expires_in"); member && !member->IsNull()) {
    const std::optional<int64_t> seconds = member->Int64();
    if (!seconds) return TypeError(*member, "field \"expires_in\"", "int");
    response.expires_in = *seconds;
  }
  // The OAuth 2.0 error members only explain an error response; other shapes are ignored.
  response.error = TextOnly(object, "error").value_or("");
  response.error_description = TextOnly(object, "error_description").value_or("");
  return response;
}

platform::Status decodeSession(std::string_view text, NimbSession& session) {
  auto parsed = ParseObject(text, "session");
  if (!parsed) return parsed.error();
  const Value object = parsed->Root();
  // All four reads are done before any status is checked. With a number as "base-url", the other
  // three members are still stored in `session` before the error is returned.
  for (auto status :
       {Text(object, "provider-url", session.ProviderURL),
        Text(object, "base-url", session.BaseURL), Text(object, "client-id", session.ClientID),
        SecretText(object, "token", session.Token)}) {
    if (!status) return status;
  }
  std::string expire;
  if (platform::Status s = Text(object, "expire-time", expire); !s) return s;
  // The second lookup separates an absent time from an empty one: "" goes to ParseRFC3339, and
  // only absent or null keeps the session's old ExpireTime.
  if (auto member = object.Find("expire-time"); member && !member->IsNull()) {
    auto when = ParseRFC3339(expire);
    if (!when) return when.error();
    session.ExpireTime = *when;
  }
  return platform::Ok();
}

platform::Result<CurrentUser> decodeCurrentUser(std::string_view body) {
  auto parsed = ParseObject(body, "current user");
  if (!parsed) return parsed.error();
  const Value object = parsed->Root();
  CurrentUser user;
  if (platform::Status s = Text(object, "id", user.id); !s) return s.error();
  if (auto roles = object.Find("roles"); roles && !roles->IsNull()) {
    if (!roles->IsArray()) return TypeError(*roles, "field \"roles\"", "[]string");
    for (const Value& role : roles->Elements()) {
      // A null element becomes an empty text, so the list keeps its length: ["a", null] gives "a"
      // and "". An element of another type fails the whole decoding.
      if (role.IsNull()) {
        user.roles.emplace_back();
      } else if (role.IsString()) {
        user.roles.push_back(role.Text());
      } else {
        return TypeError(role, "field \"roles\"", "string");
      }
    }
  }
  return user;
}

}  // namespace cmd::rest
