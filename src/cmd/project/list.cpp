/*
 * Fetches the user's project names and prints them. The response body goes through
 * decodeProjectNames, which checks and sorts it, and then either through encodeProjectJson or out
 * line by line. Nothing is printed until the whole body has been accepted, so a failed request or
 * a malformed answer leaves the output empty.
 */
#include <algorithm>
#include <ostream>

#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/operations.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;
using platform::Result;

namespace {

// The name of a JSON type in this command's errors (true and false are
// "boolean" here).
std::string typeName(const platform::json::Value& value) {
  // TypeName is bypassed for this one type to fix its wording; the other types keep the library's
  // name.
  if (value.type() == platform::json::Type::Bool) return "boolean";
  return platform::json::TypeName(value.type());
}

}  // namespace

Result<std::vector<std::string>> decodeProjectNames(std::string_view body) {
  // A body cut short, an empty one included, gets the usual JSON text.
  auto doc = platform::json::Parse(
      body, {.errors = platform::json::Errors::Tagged, .prefix = "invalid project list: "});
  if (!doc) return doc.error();
  const platform::json::Value root = doc->Root();
  std::vector<std::string> names;
  // A null body means no projects and is not an error; encodeProjectJson likewise writes an empty
  // list as null.
  if (root.IsNull()) return names;
  if (!root.IsArray()) {
    return Error("invalid project list: expected a JSON array, got " + typeName(root));
  }
  const std::vector<platform::json::Value> items = root.Elements();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].IsString()) {
      return Error("invalid project list: element " + std::to_string(i) + " is " +
                   typeName(items[i]) + ", not a string");
    }
    names.push_back(items[i].Text());
  }
  // Compares bytes, not letters: "b", "a", "B" comes out as "B", "a", "b".
  std::sort(names.begin(), names.end());
  return names;
}

std::string encodeProjectJson(const std::vector<std::string>& names) {
  platform::json::Writer out;
  out.BeginObject().Key("name").StringList(names).EndObject();
  return out.str();
}

// Prints the names of the user's projects, sorted, one a line or as JSON.
Status list(const rest::Run& run, std::ostream& out) {
  const bool json = run.flags.json;
  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  platform::log::Debug("projects rest uri: " +
                       platform::Redacted(rest::URL(*session, rest::kListProjects)));
  auto body = rest::Call(*session, rest::kListProjects);
  if (!body) return body.error();
  auto names = decodeProjectNames(*body);
  if (!names) return names.error();
  platform::log::Debug(std::string("jsonFlag: ") + (json ? "true" : "false"));
  if (json) {
    // The JSON form carries the names as received, whereas the plain form passes each through
    // NameFor for this stream.
    out << encodeProjectJson(*names) << '\n';
  } else {
    for (const std::string& name : *names) out << platform::NameFor(out, name) << '\n';
  }
  out << std::flush;
  return platform::Ok();
}

}  // namespace cmd::project
