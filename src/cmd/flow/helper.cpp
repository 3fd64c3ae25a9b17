/*
 * Derives flow identifiers and definition URLs from user, project and flow names, and picks a
 * project's flows out of the service's listing. On the identifier side, a path is built, hashed
 * and cut; the functions that take a session first look up the user ID, since it is the path's
 * first piece. On the listing side, one request's body goes through definitionNames and then
 * flowsOfProject. Errors go back to the caller unchanged.
 */
#include "cmd/flow/helper.h"

#include <algorithm>

#include "cmd/flow/decode.h"
#include "cmd/rest/operations.h"
#include "cmd/rest/user.h"
#include "platform/crypto/crypto.h"
#include "platform/log/log.h"

namespace cmd::flow {
namespace {

// A SHA-1 in hex has 40 digits, so the cut drops the last 8. Another length would give identifiers
// that no longer match the expected ones in helper_test.cpp.
constexpr size_t kFlowIDLength = 32;

// Keeps empty pieces, so "/p1//" gives "", "p1", "", "" and an empty text gives one empty piece.
// The pieces point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string flowPath(std::string_view user_id, std::string_view project, std::string_view flow) {
  std::string path;
  path.append(user_id).append("/").append(project).append("/.flow/").append(flow);
  return path;
}

std::string flowIDOf(std::string_view path) {
  return platform::crypto::Sha1Hex(path).substr(0, kFlowIDLength);
}

// The hash made here serves the trace only; the result comes from flowIDOf, so the cut is made in
// one place.
std::string flowIDFor(const std::string& user_id, const std::string& project,
                      const std::string& flow) {
  const std::string path = flowPath(user_id, project, flow);
  platform::log::Debug("flow full path: " + path);
  const std::string hash = platform::crypto::Sha1Hex(path);
  platform::log::Debug("flow full sha1 hash: " + hash);
  std::string id = flowIDOf(path);
  platform::log::Debug("flow ID: " + id);
  return id;
}

platform::Result<std::string> getFlowID(const rest::NimbSession& session,
                                        const std::string& project, const std::string& flow) {
  auto user = rest::GetUserID(session);
  if (!user.ok()) return user.error();
  return flowIDFor(*user, project, flow);
}

platform::Result<std::string> flowDefID(const rest::NimbSession& session,
                                        const std::string& project, const std::string& flow) {
  auto id = getFlowID(session, project, flow);
  if (!id.ok()) return id.error();
  platform::log::Debug("flow def id: " + *id);
  return id;
}

std::string flowDefURL(const rest::NimbSession& session, const std::string& flow_id) {
  return rest::URL(session, rest::kListFlowDefinitions) + "/" + flow_id;
}

platform::Result<std::string> getFlowDefURI(const rest::NimbSession& session,
                                            const std::string& project, const std::string& flow) {
  auto id = flowDefID(session, project, flow);
  if (!id.ok()) return id.error();
  return flowDefURL(session, *id);
}

platform::Result<std::vector<std::string>> definitionNames(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed.ok()) return parsed.error();
  std::vector<std::string> names;
  auto flows = parsed->Root().Find("flows");
  if (!flows) return names;
  // A "flows" that is null or an object gets past the check above but has no elements, so the
  // result is empty rather than an error.
  for (const platform::json::Value& element : flows->Elements()) {
    auto name = element.Find("name");
    if (!name) continue;
    names.push_back(name->IsString() ? name->Text() : name->Dump());
  }
  return names;
}

std::vector<std::string> flowsOfProject(const std::vector<std::string>& names,
                                        const std::string& project) {
  std::vector<std::string> flows;
  for (const std::string& name : names) {
    auto segments = split(name, '/');
    // The fourth segment is read below, so shorter names must be dropped first.
    if (segments.size() < 4) {
      platform::log::Debug("skipped flow definition name: " + name);
      continue;
    }
    // The segment is copied into a string of its own, as "u1/p1/.flow/deep/er" gives "deep" for
    // project p1.
    if (segments[1] == project) flows.emplace_back(segments[3]);
  }
  // Bytes compare as unsigned, so "B" comes before "a" and non-ASCII names come last.
  std::sort(flows.begin(), flows.end());
  return flows;
}

platform::Result<std::vector<std::string>> getAllFlows(const rest::NimbSession& session,
                                                       const std::string& project) {
  platform::log::Debug("project: " + project);
  auto body = rest::Call(session, rest::kListFlowDefinitions);
  if (!body.ok()) return body.error();
  auto names = definitionNames(*body);
  if (!names.ok()) return names.error();
  return flowsOfProject(*names, project);
}

platform::Result<std::vector<std::string>> chosenFlows(const rest::NimbSession& session,
                                                       const std::string& project,
                                                       const std::vector<std::string>& names) {
  // Names given are not checked against the listing, and no request is made for them.
  if (!names.empty()) return names;
  return getAllFlows(session, project);
}

}  // namespace cmd::flow
