/*
 * Checks what serviceMessage makes of hand-built 409 responses: which content types and bodies
 * give an explanation, which texts in it become [MASKED], and how its length is bounded.
 * ErrorResponse fills in a Response without a server, and each check compares the returned text
 * whole, so masking, escaping and cutting show in one string.
 */
#include "cmd/rest/error_message.h"

#include <gtest/gtest.h>

namespace cmd::rest {
namespace {

platform::http::Response ErrorResponse(const std::string& type, const std::string& body) {
  platform::http::Response r;
  r.status_code = 409;
  r.status_line = "409 Conflict";
  // An empty type leaves the header out altogether, which is how the "no type" case gets a
  // response that declares nothing.
  if (!type.empty()) r.headers.push_back({"content-type", type});
  r.body = body;
  return r;
}

TEST(ServiceWordsTest, TakenFromJsonObjectsAndOneLineTexts) {
  struct Case {
    const char* name;
    std::string type, body, want;
  };
  const Case cases[] = {
      {"error", "application/json", R"({"error":"project sales already exists"})",
       "project sales already exists"},
      {"message", "application/json; charset=utf-8", R"({"message":"bad archive","code":7})",
       "bad archive"},
      {"oauth pair", "application/json", R"({"error":"invalid_request","error_description":"no"})",
       "invalid_request (no)"},
      {"description alone", "Application/JSON", R"({"error_description":"expired"})", "expired"},
      {"error not a text", "application/json", R"({"error":{"x":1},"message":"m"})", "m"},
      {"array", "application/json", R"(["error"])", ""},
      {"not JSON", "application/json", "{oops", ""},
      {"text line", "text/plain; charset=utf-8", "quota exceeded\n", "quota exceeded"},
      {"text of two lines", "text/plain", "line one\nline two\n", ""},
      {"html", "text/html", "<html><body>error: nope</body></html>", ""},
      {"no type", "", R"({"error":"x"})", ""},
      {"empty", "application/json", "", ""},
      {"control characters", "application/json", R"({"error":"a\u001b[31mb\tc\u0085"})",
       "a\\x1b[31mb\\tc\\u0085"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serviceMessage(ErrorResponse(c.type, c.body), {}), c.want) << c.name;
  }
}

TEST(ServiceWordsTest, NoSecretIsEchoed) {
  struct Case {
    const char* name;
    std::string error, want;
  };
  // The last case guards against masking too much: "token" before a space, or within "tokens", is
  // no pair with a value.
  const Case cases[] = {
      {"known secret", "client secret s3cr3t-v is revoked", "client secret [MASKED] is revoked"},
      {"bearer", "invalid credentials Bearer abc.def", "invalid credentials Bearer [MASKED]"},
      {"pair", "bad token=abcdef123, password: hunter2; ok",
       "bad token=[MASKED], password: [MASKED]; ok"},
      {"quoted pair", "got {'access_token': 'zzz'}", "got {'access_token': '[MASKED]'}"},
      {"jwt", "expired eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl at 10:00", "expired [MASKED] at 10:00"},
      {"harmless words", "token expired for project tokens", "token expired for project tokens"},
  };
  for (const Case& c : cases) {
    // The text goes into the JSON unescaped, so a case must hold no double quote or backslash.
    std::string body = R"({"error":")" + c.error + R"("})";
    EXPECT_EQ(serviceMessage(ErrorResponse("application/json", body), {"s3cr3t-v"}), c.want)
        << c.name;
  }
}

TEST(ServiceWordsTest, AtMost200CharactersFromAWholeBody) {
  std::string message = serviceMessage(ErrorResponse("text/plain", std::string(500, 'w')), {});
  EXPECT_EQ(message, std::string(197, 'w') + "...");
  // Escapes count as what they show, and are never cut in two.
  message = serviceMessage(ErrorResponse("text/plain", std::string(198, 'w') + "\x01z"), {});
  // The raw text has just 200 characters, but \x01 is shown as four, which makes 198 + 4 + 1 = 203
  // and so calls for the cut.
  EXPECT_EQ(message, std::string(197, 'w') + "...");
  EXPECT_EQ(serviceMessage(ErrorResponse("text/plain", std::string(200, 'w')), {}),
            std::string(200, 'w'));
  // A body cut at the read limit says nothing.
  platform::http::Response cut = ErrorResponse("text/plain", std::string(100, 'w'));
  // Without this flag the one-line body would come back whole.
  cut.body_cut = true;
  EXPECT_EQ(serviceMessage(cut, {}), "");
}

}  // namespace
}  // namespace cmd::rest
