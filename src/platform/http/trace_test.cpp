/*
 * Checks the trace texts by comparing whole strings, so order, spacing and line ends all count.
 * The request test runs Masked and then DumpRequest, the order that keeps a credential out of the
 * dump; the other test covers masking, rendering and name spelling on their own.
 */
#include "platform/http/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::http {
namespace {

TEST(DumpRequestTest, HttpTextWithCrlf) {
  Request request;
  request.method = "POST";
  request.url = "http://svc.example:8080/api/projects/p1?a=b";
  request.user_agent = "vedorez/1.0";
  request.headers = Masked({{"Authorization", "Bearer secret"}});
  auto dump = DumpRequest(request);
  ASSERT_TRUE(dump);
  EXPECT_EQ(*dump,
            "POST /api/projects/p1?a=b HTTP/1.1\r\nHost: svc.example:8080\r\n"
            "User-Agent: vedorez/1.0\r\nAuthorization: Bearer [MASKED]\r\n"
            "Content-Length: 0\r\n\r\n");
  // The bracket of the IPv6 host is never closed, so the URL does not parse and DumpRequest
  // returns that error instead of a partial dump.
  request.url = "http://[::1/";
  EXPECT_FALSE(DumpRequest(request));
}

TEST(HeaderTextTest, MaskingAndLiteralRendering) {
  struct MaskCase {
    std::string value;
    std::string want;
  };
  for (const MaskCase& c : std::vector<MaskCase>{{"Bearer abc.def", "Bearer [MASKED]"},
                                                 {"Bearer", "Bearer [MASKED]"},
                                                 {"Basic dXNlcjpwdw==", "Basic [MASKED]"},
                                                 {"rawtoken", "[MASKED]"}}) {
    // The lower-case name shows that the match ignores case. X-Other carries the same value to
    // prove that other headers pass through untouched.
    Headers masked = Masked({{"authorization", c.value}, {"X-Other", c.value}});
    EXPECT_EQ(masked[0].value, c.want) << c.value;
    EXPECT_EQ(masked[1].value, c.value);
  }
  EXPECT_EQ(FormatHeaders({}), "Header{}");
  // The two spellings of X-Multi must merge, and Authorization must move ahead of Content-Type
  // although it was given second.
  EXPECT_EQ(FormatHeaders({{"content-type", "multipart/form-data; boundary=\"b\\\""},
                           {"Authorization", "Bearer [MASKED]"},
                           {"x-multi", "a"},
                           {"X-Multi", "b\tc"}}),
            "Header{\"Authorization\":{\"Bearer [MASKED]\"}, "
            "\"Content-Type\":{\"multipart/form-data; boundary=\\\"b\\\\\\\"\"}, "
            "\"X-Multi\":{\"a\", \"b\\tc\"}}");
  EXPECT_EQ(CanonicalName("x-request-ID"), "X-Request-Id");
  EXPECT_EQ(CanonicalName("bad name"), "bad name");
}

}  // namespace
}  // namespace platform::http
