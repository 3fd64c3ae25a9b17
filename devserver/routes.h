// The service's REST operations under the base path, the request log and the
// JSON error bodies, all on one httplib server.
#pragma once

#include <httplib.h>

#include "devserver/flows.h"
#include "devserver/options.h"
#include "devserver/store.h"
#include "devserver/tokens.h"

namespace devserver {

class Service {
 public:
  Service(const Options& options, Store& store, Flows& flows, TokenStore& tokens)
      : options_(options), store_(store), flows_(flows), tokens_(tokens) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Registers the token endpoint, every operation, the body limit, the error
  // bodies and the request log (on standard error).
  void Register(httplib::Server& server);

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void Log(const httplib::Request& req, const httplib::Response& res) const;

  const Options& options_;
  Store& store_;
  Flows& flows_;
  TokenStore& tokens_;  // the stores serve concurrent requests themselves
};

}  // namespace devserver
