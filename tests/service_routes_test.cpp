// The three descriptions of the service kept in step: the program's
// operation list (cmd/rest/operations.h), nimb-devserver's route table, and
// the routes that the tests' stand-in services register.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cmd/rest/operations.h"
#include "devserver/routes.h"

namespace {

struct Route {
  std::string method;
  std::vector<std::string> elements;  // "*": any one element; "**": one or more
};

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> elements;
  std::stringstream in(path);
  for (std::string element; std::getline(in, element, '/');) elements.push_back(element);
  return elements;
}

// The devserver's pattern of an operation: each parameter piece a "*".
std::string patternOf(const cmd::rest::Operation& op) {
  std::string pattern;
  for (const std::string& piece : split(std::string(op.path))) {
    pattern.append(pattern.empty() ? "" : "/").append(piece.front() == '{' ? "*" : piece);
  }
  return pattern;
}

TEST(ServiceRoutes, DevserverAnswersExactlyTheOperations) {
  std::set<std::pair<std::string, std::string>> operations;
  for (const cmd::rest::Operation& op : cmd::rest::Operations()) {
    EXPECT_TRUE(operations.emplace(op.method, patternOf(op)).second) << "twice: " << op.name;
  }
  std::set<std::pair<std::string, std::string>> routes;
  for (const devserver::RouteKey& key : devserver::Service::Table()) {
    routes.emplace(key.method, key.pattern);
  }
  // The devserver serves its token endpoint apart from this table; it has
  // no route that is not an operation.
  EXPECT_EQ(routes, operations);
}

// A stand-in's route as registered: a path (an httplib regular expression)
// below its base ("/api" or none), cut into elements, each element that is
// more than plain text standing for any element ("(.*)" and "(.+)" for
// several).
Route standInRoute(const std::string& method, std::string path) {
  if (path.rfind("/api/", 0) == 0) path = path.substr(4);
  Route route{method, {}};
  // Cut at the slashes outside groups and classes ("([^/]+)" is one element).
  std::vector<std::string> elements(1);
  int depth = 0;
  for (char c : path.substr(1)) {
    if (c == '/' && depth == 0) {
      elements.emplace_back();
      continue;
    }
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    elements.back() += c;
  }
  for (const std::string& element : elements) {
    if (element == "(.*)" || element == "(.+)") {
      route.elements.push_back("**");
    } else if (element.find_first_of("()[]*+?|\\") != std::string::npos) {
      route.elements.push_back("*");
    } else {
      route.elements.push_back(element);
    }
  }
  return route;
}

bool matches(const std::vector<std::string>& route, size_t r, const std::vector<std::string>& op,
             size_t o) {
  if (r == route.size() || o == op.size()) return r == route.size() && o == op.size();
  if (route[r] == "**") {
    for (size_t end = o + 1; end <= op.size(); ++end) {
      if (matches(route, r + 1, op, end)) return true;
    }
    return false;
  }
  // A stand-in may fix a parameter ("projects/p1/upload") or leave a
  // literal open ("flowDefs/([^/]+)/(start|stop)").
  const bool fits = route[r] == "*" || op[o] == "*" || route[r] == op[o];
  return fits && matches(route, r + 1, op, o + 1);
}

bool servesAnOperation(const Route& route) {
  for (const cmd::rest::Operation& op : cmd::rest::Operations()) {
    if (op.method == route.method && matches(route.elements, 0, split(patternOf(op)), 0)) {
      return true;
    }
  }
  return false;
}

// A stand-in's path that is not the service's (the token endpoint, the
// downloads of `project upload`): its first element begins no operation's
// path.
bool elsewhere(const Route& route) {
  for (const cmd::rest::Operation& op : cmd::rest::Operations()) {
    if (split(std::string(op.path)).front() == route.elements.front()) return false;
  }
  return true;
}

TEST(ServiceRoutes, StandInsServeOnlyOperations) {
  namespace fs = std::filesystem;
  const fs::path root = VEDOREZ_SOURCE_DIR;
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(root / "tests")) sources.push_back(entry.path());
  for (const auto& entry : fs::recursive_directory_iterator(root / "src" / "cmd")) {
    sources.push_back(entry.path());
  }
  // A route registered with a literal path and then a handler.
  const std::regex registration(
      R"re(\.(Get|Post|Put|Delete)\(\s*(?:R"\((.*?)\)"|"([^"]*)")\s*,)re");
  int seen = 0;
  for (const fs::path& source : sources) {
    const std::string name = source.filename().string();
    // The devserver's own tests are its clients, not stand-ins.
    if (name.find("_test.cpp") == std::string::npos || name == "devserver_test.cpp") continue;
    std::ifstream in(source);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (std::sregex_iterator it(text.begin(), text.end(), registration), end; it != end; ++it) {
      const std::string path = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
      if (path.empty() || path[0] != '/') continue;
      std::string method = (*it)[1].str();
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const Route route = standInRoute(method, path);
      if (elsewhere(route)) continue;
      ++seen;
      EXPECT_TRUE(servesAnOperation(route))
          << name << ": " << method << " " << path << " is no operation of the service";
    }
  }
  EXPECT_GT(seen, 0) << "no stand-in route found under " << root;
}

}  // namespace
