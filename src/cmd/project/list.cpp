#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/httpwrapper.h"
#include "platform/base/quote.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;
using platform::Result;

Result<std::vector<std::string>> decodeProjectNames(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // A body cut short, an empty one included, gets the usual JSON text.
    const std::string what = e.what();
    if (what.find("unexpected end of input") != std::string::npos) {
      return Error("unexpected end of JSON input");
    }
    return Error("invalid project list: " + what);
  }
  std::vector<std::string> names;
  if (doc.is_null()) return names;
  if (!doc.is_array()) {
    return Error(std::string("invalid project list: expected a JSON array, got ") +
                 doc.type_name());
  }
  for (size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& item = doc[i];
    if (!item.is_string()) {
      return Error("invalid project list: element " + std::to_string(i) + " is " +
                   item.type_name() + ", not a string");
    }
    names.push_back(item.get<std::string>());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string encodeProjectJson(const std::vector<std::string>& names) {
  platform::json::Writer out;
  out.BeginObject().Key("name").StringList(names).EndObject();
  return out.str();
}

// Prints the names of the user's projects, sorted, one a line or as JSON.
Status list(Command& cmd, const Args&) {
  const bool json = cmd.Flags().GetBool("json");
  auto session = rest::New();
  if (!session) return session.error();
  auto body = rest::GetWrapper(*session, getProjectsURI(*session));
  if (!body) return body.error();
  auto names = decodeProjectNames(*body);
  if (!names) return names.error();
  platform::log::Debug(std::string("jsonFlag: ") + (json ? "true" : "false"));
  if (json) {
    cmd.Out() << encodeProjectJson(*names) << '\n';
  } else {
    for (const std::string& name : *names) cmd.Out() << platform::EscapeControls(name) << '\n';
  }
  cmd.Out() << std::flush;
  return platform::Ok();
}

}  // namespace cmd::project
