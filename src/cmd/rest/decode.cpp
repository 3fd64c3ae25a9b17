// The one file of the module that calls nlohmann-json; its exceptions end
// here and become errors.
#include "cmd/rest/decode.h"

#include <nlohmann/json.hpp>

#include "cmd/rest/timefmt.h"

namespace cmd::rest {
namespace {

using nlohmann::json;
using platform::Error;

// How a JSON value is named in type errors.
std::string KindOf(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

Error TypeError(const json& value, std::string_view into, std::string_view type) {
  std::string kind = KindOf(value);
  if (value.is_number()) kind += " " + value.dump();
  return Error("json: cannot unmarshal " + kind + " into " + std::string(into) + " of type " +
               std::string(type));
}

// Parses a whole text that must hold one JSON object.
platform::Result<json> ParseObject(std::string_view text, std::string_view what) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Error("unexpected end of JSON input");
  }
  json value;
  try {
    value = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    std::string message = e.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (size_t close = message.find("] ");
        message.rfind("[json.", 0) == 0 && close != std::string::npos) {
      message = message.substr(close + 2);
    }
    // The text read last may be part of a token: never repeat it.
    if (size_t last = message.find("; last read:"); last != std::string::npos) {
      message.erase(last);
    }
    return Error("invalid JSON: " + message);
  }
  if (!value.is_object()) {
    return Error("json: cannot unmarshal " + KindOf(value) + " into " + std::string(what));
  }
  return value;
}

// Reads member `key` into `out` when it is a text; null or absent leave it.
platform::Status Text(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return platform::Ok();
  if (!it->is_string()) return TypeError(*it, "field \"" + std::string(key) + "\"", "string");
  out = it->get<std::string>();
  return platform::Ok();
}

platform::Status SecretText(const json& object, const char* key, platform::Secret& out) {
  std::string raw;
  if (platform::Status s = Text(object, key, raw); !s) return s;
  if (object.contains(key) && !object.at(key).is_null()) out = platform::Secret(std::move(raw));
  return platform::Ok();
}

}  // namespace

platform::Result<TokenResponse> decodeTokenResponse(std::string_view body) {
  auto parsed = ParseObject(body, "token response");
  if (!parsed) return parsed.error();
  const json& object = *parsed;
  TokenResponse response;
  for (auto status : {Text(object, "token_type", response.token_type),
                      SecretText(object, "access_token", response.access_token),
                      SecretText(object, "refresh_token", response.refresh_token)}) {
    if (!status) return status.error();
  }
  if (auto it = object.find("expires_in"); it != object.end() && !it->is_null()) {
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
      return TypeError(*it, "field \"expires_in\"", "int");
    }
    response.expires_in = it->get<int64_t>();
  }
  // The OAuth 2.0 error members only explain a refusal; other shapes are ignored.
  if (auto it = object.find("error"); it != object.end() && it->is_string()) {
    response.error = it->get<std::string>();
  }
  if (auto it = object.find("error_description"); it != object.end() && it->is_string()) {
    response.error_description = it->get<std::string>();
  }
  return response;
}

platform::Status decodeSession(std::string_view text, NimbSession& session) {
  auto parsed = ParseObject(text, "session");
  if (!parsed) return parsed.error();
  const json& object = *parsed;
  for (auto status :
       {Text(object, "provider-url", session.ProviderURL),
        Text(object, "base-url", session.BaseURL), Text(object, "client-id", session.ClientID),
        SecretText(object, "token", session.Token)}) {
    if (!status) return status;
  }
  std::string expire;
  if (platform::Status s = Text(object, "expire-time", expire); !s) return s;
  if (object.contains("expire-time") && !object.at("expire-time").is_null()) {
    auto when = ParseRFC3339(expire);
    if (!when) return when.error();
    session.ExpireTime = *when;
  }
  return platform::Ok();
}

platform::Result<CurrentUser> decodeCurrentUser(std::string_view body) {
  auto parsed = ParseObject(body, "current user");
  if (!parsed) return parsed.error();
  const json& object = *parsed;
  CurrentUser user;
  if (platform::Status s = Text(object, "id", user.id); !s) return s.error();
  if (auto it = object.find("roles"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) return TypeError(*it, "field \"roles\"", "[]string");
    for (const json& role : *it) {
      if (role.is_null()) {
        user.roles.emplace_back();
      } else if (role.is_string()) {
        user.roles.push_back(role.get<std::string>());
      } else {
        return TypeError(role, "field \"roles\"", "string");
      }
    }
  }
  return user;
}

}  // namespace cmd::rest
