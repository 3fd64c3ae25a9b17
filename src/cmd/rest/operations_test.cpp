/*
 * Checks how operations become URLs, how statuses are judged, and what goes over the wire when
 * they are called. The first two tests need no server; the others call a loopback server that
 * captures raw requests, and compare both the result and the request text. Where a test needs
 * several kinds of answer, it puts a marker such as "/404" or "/cut" at the end of the base URL,
 * and the server picks its reply by finding that marker in the request path. No state is shared
 * between tests, but within one test the captured requests pile up, so the checks look at the last
 * one or at a difference in count.
 */
#include "cmd/rest/operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

#include "cmd/rest/fanout.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace cmd::rest {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(OperationURL, FillsEachPathAndJoinsTheBaseURLUnchanged) {
  NimbSession session;
  // This base has no trailing slash, so the one slash that URL inserts is the only separator.
  session.BaseURL = "http://h/api";
  // Values go in as they are: nothing is escaped, a "/" adds path levels.
  const Params params{
      .project = "team/p%23 1", .user = "u-1", .flow = "0af3", .run = "r?9", .file = "d a.csv"};
  // The project value holds a slash, an escape and a space at once: escaping anywhere on the way
  // would turn "%23" into "%2523" or the space into "%20" and fail the comparison.
  const std::pair<const Operation*, std::string> cases[] = {
      {&kCurrentUser, "http://h/api/users/current"},
      {&kListProjects, "http://h/api/projects"},
      {&kCreateProject, "http://h/api/projects/team/p%23 1"},
      {&kDeleteProject, "http://h/api/projects/team/p%23 1"},
      {&kClearProject, "http://h/api/projects/team/p%23 1/clear"},
      {&kExportProject, "http://h/api/projects/team/p%23 1"},
      {&kGit, "http://h/api/git"},
      {&kImportArchive, "http://h/api/projects/team/p%23 1/upload"},
      {&kUploadFile, "http://h/api/workspace/upload/u-1/team/p%23 1/d a.csv"},
      {&kListFlowDefinitions, "http://h/api/flowDefs"},
      {&kLatestRun, "http://h/api/flowDefs/latest/0af3"},
      {&kStartFlow, "http://h/api/flowDefs/0af3/start"},
      {&kStopFlow, "http://h/api/flowDefs/0af3/stop"},
      {&kRunTasks, "http://h/api/flows/r?9/mesosTasks"},
  };
  for (const auto& [op, url] : cases) EXPECT_EQ(URL(session, *op, params), url) << op->name;
  // Path alone is relative, so the same value appears without the base and without a leading
  // slash.
  EXPECT_EQ(Path(kUploadFile, params), "workspace/upload/u-1/team/p%23 1/d a.csv");

  session.BaseURL = "http://h/api/";
  EXPECT_EQ(URL(session, kListProjects), "http://h/api//projects");
  // An empty last parameter adds nothing after the slash already written, so the path ends in
  // "latest/".
  EXPECT_EQ(URL(session, kLatestRun, {.flow = ""}), "http://h/api//flowDefs/latest/");
}

// Calls Judge directly, with statuses on both sides of each limit: 302 and 400 for Below400, 499
// and 500 for NoRunBelow500. 401 and 403 lie below 500 too, yet must come out as error responses
// and not as "no run".
TEST(OperationSuccess, EachRuleSortsTheStatuses) {
  struct Case {
    int status;
    StatusOutcome only200, no_run, below400;
  };
  const Case cases[] = {
      {200, StatusOutcome::Answer, StatusOutcome::Answer, StatusOutcome::Answer},
      {204, StatusOutcome::ErrorResponse, StatusOutcome::None, StatusOutcome::Answer},
      {302, StatusOutcome::ErrorResponse, StatusOutcome::None, StatusOutcome::Answer},
      {400, StatusOutcome::ErrorResponse, StatusOutcome::None, StatusOutcome::ErrorResponse},
      {401, StatusOutcome::ErrorResponse, StatusOutcome::ErrorResponse,
       StatusOutcome::ErrorResponse},
      {403, StatusOutcome::ErrorResponse, StatusOutcome::ErrorResponse,
       StatusOutcome::ErrorResponse},
      {404, StatusOutcome::ErrorResponse, StatusOutcome::None, StatusOutcome::ErrorResponse},
      {499, StatusOutcome::ErrorResponse, StatusOutcome::None, StatusOutcome::ErrorResponse},
      {500, StatusOutcome::ErrorResponse, StatusOutcome::ErrorResponse,
       StatusOutcome::ErrorResponse},
      {503, StatusOutcome::ErrorResponse, StatusOutcome::ErrorResponse,
       StatusOutcome::ErrorResponse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Judge(Success::Only200, c.status), c.only200) << c.status;
    EXPECT_EQ(Judge(Success::NoRunBelow500, c.status), c.no_run) << c.status;
    EXPECT_EQ(Judge(Success::Below400, c.status), c.below400) << c.status;
  }
}

// The fixed Content-Length of 2 matches the body "ok"; another body needs another length.
std::string Reply(const std::string& status_line) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
}

// The status line of the answer to a request whose path begins with
// "/<code>/": that code, with its reason.
std::string StatusFor(const std::string& raw) {
  // In "GET /404/projects HTTP/1.1" the first space is at index 3, so the code starts two further
  // on, at index 5, past the slash, and three characters give "404".
  const std::string code = raw.substr(raw.find(' ') + 2, 3);
  static const std::map<std::string, std::string> reasons = {
      {"200", "200 OK"},           {"201", "201 Created"},
      {"204", "204 No Content"},   {"302", "302 Found"},
      {"401", "401 Unauthorized"}, {"403", "403 Forbidden"},
      {"404", "404 Not Found"},    {"500", "500 Internal Server Error"}};
  // at() throws for a code that is not in the table, so a test that uses a new status has to add
  // its reason above.
  return reasons.at(code);
}

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened reads as an
// empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The token set here is the one expected later in the Authorization header, so the two must change
// together.
NimbSession SessionAt(const std::string& base) {
  NimbSession session;
  session.BaseURL = base;
  session.Token = platform::Secret("tok-1");
  return session;
}

// Each operation's answer judged once by its rule, alone (Call) and many at
// once (Fanout) alike: the body, "none" (empty) where the rule has it, or the
// status error.
TEST(OperationCall, EachAnswerIsJudgedOnceByTheOperationsRule) {
  testsupport::RawCaptureServer server(
      [](const std::string& raw) { return Reply(StatusFor(raw)); });
  struct Case {
    const Operation* op;
    int status;
    std::string want;  // the answer, or the error's text
    bool ok;
  };
  // The same status can end differently by operation: 404 is an empty success for the latest run
  // but an error for the run tasks. 201 and 204 fail under the plain rule, which takes 200 alone.
  const Case cases[] = {
      {&kLatestRun, 200, "ok", true},
      {&kLatestRun, 404, "", true},
      {&kLatestRun, 204, "", true},
      {&kLatestRun, 401, "GET returns non 200 status: 401 Unauthorized", false},
      {&kLatestRun, 403, "GET returns non 200 status: 403 Forbidden", false},
      {&kLatestRun, 500, "GET returns non 200 status: 500 Internal Server Error", false},
      {&kRunTasks, 404, "GET returns non 200 status: 404 Not Found", false},
      {&kListProjects, 204, "GET returns non 200 status: 204 No Content", false},
      {&kCurrentUser, 200, "ok", true},
      {&kCreateProject, 201, "POST returns non 200 status: 201 Created", false},
      {&kDeleteProject, 404, "DELETE returns non 200 status: 404 Not Found", false},
      {&kStartFlow, 302, "PUT returns non 200 status: 302 Found", false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.op->name) + " " + std::to_string(c.status);
    // The status becomes the first path segment, as in "/404/flowDefs/latest/f1", which is where
    // StatusFor looks for it.
    const NimbSession session = SessionAt(server.url() + "/" + std::to_string(c.status));
    const Params params{.project = "p1", .flow = "f1", .run = "r1"};
    platform::Result<std::string> alone = Call(session, *c.op, params);
    // Stays empty until the callback runs, so an answer that was never delivered is told apart
    // from one that is an error or an empty body.
    std::optional<platform::Result<std::string>> queued;
    Fanout fanout(session);
    // The callback writes to a local by reference; Run is called while that local is still alive,
    // and the result is read only afterwards.
    fanout.Call(*c.op, params, [&](platform::Result<std::string> answer) { queued = answer; });
    fanout.Run();
    ASSERT_TRUE(queued) << name;
    for (const platform::Result<std::string>* answer : {&alone, &*queued}) {
      // This has to stop the test on a mismatch, since the next line reads either the value or the
      // error, depending on c.ok.
      ASSERT_EQ(answer->ok(), c.ok) << name;
      // The first star goes through the loop's pointer, the second takes the body out of the
      // result.
      EXPECT_EQ(c.ok ? **answer : answer->error().message(), c.want) << name;
    }
  }

  // The git request passes on any success or redirect status, its JSON body
  // sent as it is.
  const std::string body = R"({"project":"p1"})";
  ASSERT_TRUE(Call(SessionAt(server.url() + "/302"), kGit, {}, SendJSON{body}));
  EXPECT_THAT(server.requests().back(), StartsWith("PUT /302/git "));
  EXPECT_THAT(server.requests().back(),
              HasSubstr("Content-Type: application/json; charset=utf-8\r\n"));
  // Matching the blank line together with the body shows that the body starts right after the
  // headers and that nothing follows it.
  EXPECT_THAT(server.requests().back(), EndsWith("\r\n\r\n" + body));
  auto refused = Call(SessionAt(server.url() + "/404"), kGit, {}, SendJSON{body});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "PUT returns non 200 status: 404 Not Found");
}

// An answer written to a file: only a 200 body, the file cut to its length.
TEST(OperationCall, AnswerToAFileTakesOnlyA200Body) {
  testsupport::RawCaptureServer server([](const std::string& raw) {
    const std::string status = StatusFor(raw);
    // Both bodies are three bytes long but differ in text, so a refused answer that reached the
    // file would be seen there.
    return "HTTP/1.1 " + status + "\r\nContent-Length: 3\r\nConnection: close\r\n\r\n" +
           (status == "200 OK" ? "new" : "no!");
  });
  testsupport::ScratchDir dir;
  // The old content is longer than the new body on purpose: without the cut, the file would end as
  // "new and longer content".
  const std::string path = dir.Write("p.zip", "old and longer content");
  // The refused call comes first, while the file still has its old content to lose.
  auto denied =
      Call(SessionAt(server.url() + "/403"), kExportProject, {.project = "p"}, AnswerToFile{path});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "GET returns non 200 status: 403 Forbidden");
  EXPECT_EQ(Slurp(path), "old and longer content");
  auto saved =
      Call(SessionAt(server.url() + "/200"), kExportProject, {.project = "p"}, AnswerToFile{path});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_THAT(server.requests().back(), StartsWith("GET /200/projects/p "));
  EXPECT_THAT(server.requests().back(), HasSubstr("\r\nAuthorization: Bearer tok-1\r\n"));
}

// Whether a failed request is sent again is the operation's to say: a read
// is repeated after the connection broke under it or a busy answer, a change
// is not (it may have been carried out).
TEST(OperationCall, OnlyIdempotentOperationsAreRepeated) {
  int cut = 0;
  testsupport::RawCaptureServer server(
      [&cut](const std::string& raw, int) -> testsupport::RawReply {
        // The leading space ties the match to the start of the request path. The empty reply then
        // closes the connection before any byte of an answer.
        if (raw.find(" /cut/") != std::string::npos) {
          ++cut;
          return {"", testsupport::RawReply::Then::Close};
        }
        // Retry-After: 0 asks for no pause, so a repeated read does not have to slow the test
        // down.
        return {
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 0\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n",
            testsupport::RawReply::Then::Close};
      });
  struct Case {
    const Operation* op;
    std::string base;
    size_t want_sent;
  };
  // With one retry allowed, a read is sent 1 + 1 = 2 times and a change once, whether the
  // connection breaks or the service is busy.
  const Case cases[] = {
      {&kRunTasks, "/cut", 2},       {&kStartFlow, "/cut", 1},    {&kDeleteProject, "/cut", 1},
      {&kRunTasks, "/busy", 2},      {&kCurrentUser, "/busy", 2}, {&kStopFlow, "/busy", 1},
      {&kCreateProject, "/busy", 1},
  };
  for (const Case& c : cases) {
    NimbSession session = SessionAt(server.url() + c.base);
    session.Http.retry.retries = 1;
    // All cases share one server, so only the growth of its list counts for this call.
    const size_t before = server.requests().size();
    // The server never answers with success here, so even a repeated read must end in an error.
    EXPECT_FALSE(Call(session, *c.op, {.project = "p1", .flow = "f1", .run = "r1"}));
    EXPECT_EQ(server.requests().size() - before, c.want_sent) << c.op->name << " " << c.base;
  }
  // Ties the flag to the method across the whole list: a GET added without setting idempotence
  // keeps the default, Mutation, and fails here.
  for (const Operation& op : Operations()) {
    EXPECT_EQ(op.idempotence == Idempotence::Idempotent, op.method == "GET") << op.name;
  }
}

TEST(OperationCall, SendsTheOperationsMethodPathAndPart) {
  testsupport::RawCaptureServer server([](const std::string&) { return Reply("200 OK"); });
  const NimbSession session = SessionAt(server.url() + "/api");

  // The space that ends each expected text marks the end of the path; without it,
  // "/api/projects/p1" would also match "/api/projects/p1/clear".
  const std::pair<const Operation*, std::string> calls[] = {
      {&kCreateProject, "POST /api/projects/p1 "},
      {&kDeleteProject, "DELETE /api/projects/p1 "},
      {&kClearProject, "PUT /api/projects/p1/clear "},
      {&kStopFlow, "PUT /api/flowDefs/f1/stop "},
  };
  for (const auto& [op, head] : calls) {
    auto body = Call(session, *op, {.project = "p1", .flow = "f1"});
    ASSERT_TRUE(body) << op->name << ": " << body.error().message();
    EXPECT_EQ(*body, "ok");
    EXPECT_THAT(server.requests().back(), StartsWith(head)) << op->name;
  }

  testsupport::ScratchDir dir;
  const std::string file = dir.Write("d.csv", "a,b\n");
  // The closing quote in the part name matters: it keeps "file" from matching a part called
  // "files".
  const std::tuple<const Operation*, std::string, std::string> sends[] = {
      {&kImportArchive, "PUT /api/projects/p1/upload ", "name=\"files\""},
      {&kUploadFile, "POST /api/workspace/upload/u1/p1/d.csv ", "name=\"file\""},
  };
  for (const auto& [op, head, part] : sends) {
    // The file name in the URL comes from the parameters, while SendFile names the path on disk to
    // read; the two are given separately. The import's path has no place for the user or file
    // name, so those values go unused there.
    auto body =
        Call(session, *op, {.project = "p1", .user = "u1", .file = "d.csv"}, SendFile{file});
    ASSERT_TRUE(body) << op->name << ": " << body.error().message();
    EXPECT_THAT(server.requests().back(), StartsWith(head)) << op->name;
    EXPECT_THAT(server.requests().back(), HasSubstr("Content-Disposition: form-data; " + part));
  }
}

}  // namespace
}  // namespace cmd::rest
