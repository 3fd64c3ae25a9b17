// The service's REST operations under the base path, the request log and the
// JSON error bodies, all on one httplib server. The table of operations
// (Service::Table) is the program's operation list (cmd/rest/operations.h)
// route for route; tests/service_routes_test holds them together.
#pragma once

#include <httplib.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "devserver/flows.h"
#include "devserver/options.h"
#include "devserver/store.h"
#include "devserver/tokens.h"

namespace devserver {

// One operation: a method, a path pattern below the base path, a handler.
struct Route;

// An operation's method and its path pattern below the base path: elements
// joined by "/", "*" standing for any one element ("projects/*/clear").
struct RouteKey {
  std::string method;
  std::string pattern;
};

class Service {
 public:
  Service(const Options& options, Store& store, Flows& flows, TokenStore& tokens);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Registers the token endpoint, every operation, the body limit, the error
  // bodies and the request log (on standard error).
  void Register(httplib::Server& server);

  // Every operation's method and pattern, in the order requests are matched.
  static std::vector<RouteKey> Table();

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void Log(const httplib::Request& req, const httplib::Response& res) const;
  // Answers the request with an injected fault when --fail-rate chooses it.
  bool InjectFault(const httplib::Request& req, httplib::Response& res);
  // The operations, built once for the process; Handle matches against
  // them in order.
  static const std::vector<Route>& Routes();

  const Options& options_;
  Store& store_;
  Flows& flows_;
  TokenStore& tokens_;  // the stores serve concurrent requests themselves
  std::mutex fault_mu_;
  std::mt19937_64 fault_source_;
};

}  // namespace devserver
