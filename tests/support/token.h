// The OAuth 2.0 token endpoint of a loopback provider, as the tests serve it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "tests/support/loopback.h"

namespace testsupport {

// What the token endpoint answers; by default "tok-1" of type "bearer" for
// 3600 s. The setters return the grant, so that one expression says it all.
struct TokenGrant {
  // The access token of the n-th token answer (n counts from 1).
  std::function<std::string(int n)> token = [](int) { return std::string("tok-1"); };
  // The lifetime in seconds, read at each answer.
  std::function<int()> expires_in = [] { return 3600; };
  std::string token_type = "bearer";  // empty: no "token_type" member
  std::string refresh_token;          // empty: no "refresh_token" member
  // When set, counts the token answers (the test may read and reset it) and
  // numbers them; it must outlive the server.
  std::atomic<int>* issued = nullptr;
  // When set, runs first on every request; when it returns true it has
  // answered (a refusal, a body of the test's own) and no token is issued.
  std::function<bool(httplib::Response&)> answer_instead;

  // The same access token in every answer.
  TokenGrant& Token(std::string fixed) {
    token = [fixed = std::move(fixed)](int) { return fixed; };
    return *this;
  }
  TokenGrant& Tokens(std::function<std::string(int n)> nth) {
    token = std::move(nth);
    return *this;
  }
  TokenGrant& ExpiresIn(std::function<int()> seconds) {
    expires_in = std::move(seconds);
    return *this;
  }
  TokenGrant& Type(std::string type) {
    token_type = std::move(type);
    return *this;
  }
  TokenGrant& Refresh(std::string refresh) {
    refresh_token = std::move(refresh);
    return *this;
  }
  TokenGrant& CountIn(std::atomic<int>& counter) {
    issued = &counter;
    return *this;
  }
  TokenGrant& AnswerInstead(std::function<bool(httplib::Response&)> answer) {
    answer_instead = std::move(answer);
    return *this;
  }
};

// "tok-<n>", the access token of the n-th answer.
std::string NumberedToken(int n);

// Adds the token endpoint, POST `path`, to `server` (its requests recorded
// like the others): each request is answered 200 with
// {"access_token":…,"token_type":…,"expires_in":…,"refresh_token":…}.
void AddTokenEndpoint(LoopbackServer& server, TokenGrant grant = {},
                      const std::string& path = "/token");
// The same on a server of the test's own (a TLS one).
void AddTokenEndpoint(httplib::Server& server, TokenGrant grant = {},
                      const std::string& path = "/token");

}  // namespace testsupport
