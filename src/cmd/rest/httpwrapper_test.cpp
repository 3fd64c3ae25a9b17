/*
 * Runs the six wrappers and GetUserID against a loopback server that records each raw request and
 * answers with what the test's handler returns. Session supplies the token, Reply builds the raw
 * answer and Split takes a recorded request apart, so the tests can compare the bytes on the wire.
 * Results and error texts are checked at the caller's end, and the debug log is captured where
 * traces matter.
 */
#include "cmd/rest/httpwrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cmd/rest/testing.h"
#include "cmd/rest/user.h"
#include "tests/support/loopback.h"

namespace cmd::rest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The length is computed from the body, so the client can tell where it ends. No Content-Type is
// sent, which keeps a body's text out of the status errors expected below.
std::string Reply(const std::string& status_line, const std::string& body = "") {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nX-Served-By: capture\r\n\r\n" + body;
}

// The head keeps the line end of its last header (+ 2), so every expected header line ends in
// \r\n; the body starts after the blank line (+ 4). The request must contain that blank line.
std::pair<std::string, std::string> Split(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

// BaseURL stays unset because the wrappers take complete URLs; the GetUserID test fills it in.
NimbSession Session(const std::string& token = "tok-123") {
  NimbSession session;
  session.Token = platform::Secret(token);
  return session;
}

using CommandWrapper =
    std::function<platform::Result<std::string>(const NimbSession&, const std::string&)>;

TEST(CommandWrapperTest, RequestsOnTheWire) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK", "done"); });
  // Built at run time because the port differs from run to run. It comes first in every expected
  // head, followed by the operation's own headers.
  const std::string common = "Host: 127.0.0.1:" + std::to_string(server.port()) +
                             "\r\nUser-Agent: " + UserAgent() + "\r\nAccept: */*\r\n";
  struct Case {
    const char* name;
    CommandWrapper wrapper;
    std::string want_head;
  };
  // The heads are compared whole, so the order of headers counts as well. POST and PUT announce an
  // empty body with Content-Length: 0, while GET and DELETE send no length.
  const Case cases[] = {
      {"get", GetWrapper,
       "GET /api/projects HTTP/1.1\r\n" + common + "Authorization: Bearer tok-123\r\n"},
      {"delete", DeleteWrapper,
       "DELETE /api/projects HTTP/1.1\r\n" + common + "Authorization: Bearer tok-123\r\n"},
      {"post", PostCmdWrapper,
       "POST /api/projects HTTP/1.1\r\n" + common +
           "Authorization: Bearer tok-123\r\nContent-Length: 0\r\n"},
      {"put", PutCmdWrapper,
       "PUT /api/projects HTTP/1.1\r\n" + common +
           "Content-Type: application/json; charset=utf-8\r\nAuthorization: Bearer tok-123\r\n"
           "Content-Length: 0\r\n"},
  };
  EXPECT_THAT(UserAgent(), StartsWith("vedorez/"));
  for (const Case& c : cases) {
    auto body = c.wrapper(Session(), server.url() + "/api/projects");
    // Stops the test on failure, since the next line reads the value.
    ASSERT_TRUE(body) << c.name << ": " << body.error().message();
    EXPECT_EQ(*body, "done");
    auto [head, sent_body] = Split(server.requests().back());
    EXPECT_EQ(head, c.want_head) << c.name;
    EXPECT_EQ(sent_body, "");
  }
  // An empty token still sends the header, as the word alone.
  ASSERT_TRUE(GetWrapper(Session(""), server.url() + "/x"));
  // The line end right after the word shows that no space is left behind where the token would be.
  EXPECT_THAT(server.requests().back(), HasSubstr("\r\nAuthorization: Bearer\r\n"));
}

TEST(CommandWrapperTest, OnlyStatus200Succeeds) {
  testsupport::RawCaptureServer server([](const std::string& raw) {
    // Cuts out what lies between the first two spaces of the request line: "GET /404 HTTP/1.1"
    // gives "/404".
    std::string target = raw.substr(raw.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    if (target == "/201") return Reply("201 Created", "{}");
    if (target == "/204") return Reply("204 No Content");
    if (target == "/404") return Reply("404 Not Found", "missing");
    if (target == "/odd") return Reply("418 I'm a teapot today", "");
    return Reply("200 OK", "");
  });
  struct Case {
    CommandWrapper wrapper;
    std::string path;
    std::string want;
  };
  // 201 and 204 are successes in HTTP, yet the wrappers refuse them. The last row shows that the
  // reason is passed on as the server wrote it.
  const Case cases[] = {
      {PostCmdWrapper, "/201", "POST returns non 200 status: 201 Created"},
      {PutCmdWrapper, "/204", "PUT returns non 200 status: 204 No Content"},
      {GetWrapper, "/404", "GET returns non 200 status: 404 Not Found"},
      {DeleteWrapper, "/odd", "DELETE returns non 200 status: 418 I'm a teapot today"},
  };
  for (const Case& c : cases) {
    auto body = c.wrapper(Session(), server.url() + c.path);
    ASSERT_FALSE(body) << c.path;
    EXPECT_EQ(body.error().message(), c.want);
  }
  // An empty body with status 200 is a success with "", not a failure.
  auto empty = GetWrapper(Session(), server.url() + "/ok");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(CommandWrapperTest, TransportErrorsPassThrough) {
  // Nothing is expected to listen on port 1. Only the start of the message is compared, as the
  // rest depends on how the connection fails.
  auto body = GetWrapper(Session(), "http://127.0.0.1:1/api");
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().message(), StartsWith("Get \"http://127.0.0.1:1/api\": "));
  auto bad = PutCmdWrapper(Session(), "ftp://127.0.0.1/api");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "Put \"ftp://127.0.0.1/api\": unsupported protocol scheme \"ftp\"");
}

TEST(DataWrapperTest, SendTheFileAsOneMultipartPart) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK", "{}"); });
  testsupport::ScratchDir dir;
  // The length is given because the data contains a zero byte, at which a plain literal would end:
  // 2 + 2 + 1 + 3 = 8 bytes.
  std::string path = dir.Write("a/b/c.zip", std::string("PK\x03\x04\0zip", 8));
  struct Case {
    const char* method;
    std::function<platform::Result<std::string>(const NimbSession&, const std::string&,
                                                const std::string&, const std::string&)>
        wrapper;
    const char* field;
  };
  const Case cases[] = {{"PUT", PutDataWrapper, "files"}, {"POST", PostDataWrapper, "file"}};
  for (const Case& c : cases) {
    auto body = c.wrapper(Session(), server.url() + "/projects/p/upload", c.field, path);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "{}");
    auto [head, sent] = Split(server.requests().back());
    size_t at = head.find("boundary=");
    ASSERT_NE(at, std::string::npos);
    // The boundary is new for each request, so it is read back from the recorded header. Adding 9
    // skips "boundary=", and the value runs to the end of the line.
    std::string boundary = head.substr(at + 9, head.find("\r\n", at) - at - 9);
    // The file lies in a/b, but the part names it c.zip: no directory is sent.
    std::string want = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + c.field +
                       "\"; filename=\"c.zip\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                       std::string("PK\x03\x04\0zip", 8) + "\r\n--" + boundary + "--\r\n";
    EXPECT_THAT(head, StartsWith(std::string(c.method) + " /projects/p/upload HTTP/1.1\r\n"));
    // The announced length is that of the whole multipart body, with the boundaries and part
    // headers, not the file's 8 bytes.
    EXPECT_THAT(head, HasSubstr("\r\nAuthorization: Bearer tok-123\r\nContent-Type: "
                                "multipart/form-data; boundary=" +
                                boundary + "\r\nContent-Length: " + std::to_string(want.size())));
    EXPECT_EQ(sent, want);
  }

  size_t before = server.requests().size();
  auto missing = PutDataWrapper(Session(), server.url() + "/x", "files", dir.path() + "/nope.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + dir.path() + "/nope.zip: no such file or directory");
  // An unchanged count shows that the missing file was noticed before anything went out.
  EXPECT_EQ(server.requests().size(), before);
}

TEST(WrapperTracesTest, ShowRequestsAndBodiesWithTheTokenMasked) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK", "{}"); });
  testsupport::ScratchDir dir;
  std::string path = dir.Write("c.zip", "zip");
  testing::LogCapture log;
  // The three calls cover the three kinds of trace: a POST without payload dumps its request, an
  // upload lists the answer as bytes, and an import writes it as text.
  ASSERT_TRUE(PostCmdWrapper(Session("tok-secret"), server.url() + "/api/projects/p1?q=1"));
  ASSERT_TRUE(PostDataWrapper(Session("tok-secret"), server.url() + "/up", "file", path));
  ASSERT_TRUE(PutDataWrapper(Session("tok-secret"), server.url() + "/up", "files", path));
  std::string lines = log.Text();
  // The log holds messages in quoted form, so a line end appears as the characters \r\n and each
  // inner quote has a backslash before it. [123 125] is the answer {} in bytes.
  for (const std::string& want :
       {std::string("request: POST /api/projects/p1?q=1 HTTP/1.1\\r\\nHost: 127.0.0.1:"),
        std::string("Authorization: Bearer [MASKED]\\r\\n"),
        std::string("request header: Header{\\\"Authorization\\\":{\\\"Bearer [MASKED]\\\"}, "
                    "\\\"Content-Type\\\":{\\\"multipart/form-data; boundary="),
        std::string("response header: Header{\\\"Connection\\\":{\\\"close\\\"}"),
        std::string("response body: [123 125]"), std::string("response body: {}")}) {
    EXPECT_THAT(lines, HasSubstr(want));
  }
  // Checked over the log of all three calls, so one unmasked trace in any of them fails the test.
  EXPECT_THAT(lines, Not(HasSubstr("tok-secret")));
}

TEST(GetUserIDTest, AsksUsersCurrentAndDecodesTheId) {
  testsupport::RawCaptureServer server([](const std::string& raw) {
    // The handler picks the reply by the base path, which is how each case below chooses its
    // answer.
    if (raw.find("/bad/") != std::string::npos) return Reply("200 OK", R"({"id":42})");
    if (raw.find("/none/") != std::string::npos) return Reply("200 OK", R"({"roles":[]})");
    if (raw.find("/denied/") != std::string::npos) return Reply("401 Unauthorized");
    return Reply("200 OK", R"({"id":"u123","roles":["admin"]})");
  });
  struct Case {
    std::string base;
    std::string want_target;
    std::string want_id;
    std::string want_error;
  };
  // The base is joined as given, so a trailing slash yields "//users". A missing id is a success
  // with "", whereas a number is an error and is not converted.
  const Case cases[] = {
      {"/api", "/api/users/current", "u123", ""},
      {"/api/", "/api//users/current", "u123", ""},
      {"/none", "/none/users/current", "", ""},
      {"/bad", "/bad/users/current", "", "json: cannot unmarshal number 42 into field \"id\""},
      {"/denied", "/denied/users/current", "", "GET returns non 200 status: 401 Unauthorized"},
  };
  // Captures all the cases together; the traces looked for after the loop come from those that
  // answer u123.
  testing::LogCapture log;
  for (const Case& c : cases) {
    NimbSession session = Session();
    session.BaseURL = server.url() + c.base;
    auto id = GetUserID(session);
    // The target is checked before the result, so it is also verified for the cases that end in an
    // error.
    EXPECT_THAT(server.requests().back(), StartsWith("GET " + c.want_target + " HTTP/1.1\r\n"));
    if (c.want_error.empty()) {
      ASSERT_TRUE(id) << c.base << ": " << id.error().message();
      EXPECT_EQ(*id, c.want_id);
    } else {
      ASSERT_FALSE(id) << c.base;
      EXPECT_THAT(id.error().message(), StartsWith(c.want_error));
    }
  }
  // The numbers are the first bytes of the u123 reply, up to the quote that closes the id.
  EXPECT_THAT(log.Text(), HasSubstr("user response: [123 34 105 100 34 58 34 117 49 50 51 34"));
  EXPECT_THAT(log.Text(), HasSubstr("user ID: u123"));
}

}  // namespace
}  // namespace cmd::rest
