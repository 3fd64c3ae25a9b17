/*
 * Builds the handler that answers token requests from a TokenGrant and registers it on either kind
 * of server. Each request first goes to the grant's own answer, if set; otherwise the counter
 * advances and the JSON body is put together.
 */
#include "tests/support/token.h"

#include <memory>
#include <utility>

namespace testsupport {
namespace {

LoopbackServer::Handler TokenHandler(TokenGrant grant) {
  // Shared because std::function must be copyable and an atomic is not; all copies of the handler
  // count together.
  auto own = std::make_shared<std::atomic<int>>(0);
  // Read before the grant is moved into the handler below.
  std::atomic<int>* issued = grant.issued != nullptr ? grant.issued : own.get();
  return [grant = std::move(grant), own, issued](const httplib::Request&, httplib::Response& res) {
    if (grant.answer_instead && grant.answer_instead(res)) return;
    // The number is kept in `n`, so parallel requests get different ones, from 1 up.
    const int n = ++*issued;
    // Texts go in unescaped, so a token must not contain quotes or backslashes.
    std::string body = "{\"access_token\":\"" + grant.token(n) + "\"";
    if (!grant.token_type.empty()) body += ",\"token_type\":\"" + grant.token_type + "\"";
    body += ",\"expires_in\":" + std::to_string(grant.expires_in());
    if (!grant.refresh_token.empty()) body += ",\"refresh_token\":\"" + grant.refresh_token + "\"";
    res.set_content(body + "}", "application/json");
  };
}

}  // namespace

void AddTokenEndpoint(LoopbackServer& server, TokenGrant grant, const std::string& path) {
  server.Post(path, TokenHandler(std::move(grant)));
}

void AddTokenEndpoint(httplib::Server& server, TokenGrant grant, const std::string& path) {
  server.Post(path, TokenHandler(std::move(grant)));
}

std::string NumberedToken(int n) { return "tok-" + std::to_string(n); }

}  // namespace testsupport
