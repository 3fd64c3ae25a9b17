#include "cmd/rest/operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace cmd::rest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

platform::Error StatusFailure(int status) {
  platform::RequestFailure failure;
  failure.kind = platform::RequestFailure::Kind::Status;
  failure.status = status;
  return platform::Error("GET returns non 200 status: " + std::to_string(status), failure);
}

TEST(OperationURL, FillsEachPathAndJoinsTheBaseURLUnchanged) {
  NimbSession session;
  session.BaseURL = "http://h/api";
  // Values go in as they are: nothing is escaped, a "/" adds path levels.
  const Params params{
      .project = "team/p%23 1", .user = "u-1", .flow = "0af3", .run = "r?9", .file = "d a.csv"};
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
  EXPECT_EQ(Path(kUploadFile, params), "workspace/upload/u-1/team/p%23 1/d a.csv");

  session.BaseURL = "http://h/api/";
  EXPECT_EQ(URL(session, kListProjects), "http://h/api//projects");
  EXPECT_EQ(URL(session, kLatestRun, {.flow = ""}), "http://h/api//flowDefs/latest/");
}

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

TEST(OperationSuccess, OnlyTheLatestRunTurnsARefusalIntoNoAnswer) {
  auto none = Judged(kLatestRun, StatusFailure(404));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, "");
  EXPECT_EQ(*Judged(kLatestRun, std::string("run-1")), "run-1");

  auto failed = Judged(kLatestRun, StatusFailure(503));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "GET returns non 200 status: 503");
  // Not reached: no status to judge, whatever the rule.
  platform::RequestFailure refused;
  refused.kind = platform::RequestFailure::Kind::NotSent;
  EXPECT_FALSE(Judged(kLatestRun, platform::Error("connection refused", refused)));
  EXPECT_FALSE(Judged(kLatestRun, platform::Error("no failure kind")));

  EXPECT_FALSE(Judged(kRunTasks, StatusFailure(404)));
  EXPECT_FALSE(Judged(kListProjects, StatusFailure(204)));
}

std::string Reply(const std::string& status_line) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
}

TEST(OperationCall, SendsTheOperationsMethodPathAndPart) {
  testsupport::RawCaptureServer server([](const std::string& raw) {
    return Reply(raw.find("/latest/") != std::string::npos ? "404 Not Found" : "200 OK");
  });
  NimbSession session;
  session.BaseURL = server.url() + "/api";
  session.Token = platform::Secret("tok-1");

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
  // The latest run's rule holds on this road too.
  auto none = Call(session, kLatestRun, {.flow = "f1"});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, "");

  testsupport::ScratchDir dir;
  const std::string file = dir.Write("d.csv", "a,b\n");
  const std::tuple<const Operation*, std::string, std::string> sends[] = {
      {&kImportArchive, "PUT /api/projects/p1/upload ", "name=\"files\""},
      {&kUploadFile, "POST /api/workspace/upload/u1/p1/d.csv ", "name=\"file\""},
  };
  for (const auto& [op, head, part] : sends) {
    auto body = CallWithFile(session, *op, {.project = "p1", .user = "u1", .file = "d.csv"}, file);
    ASSERT_TRUE(body) << op->name << ": " << body.error().message();
    EXPECT_THAT(server.requests().back(), StartsWith(head)) << op->name;
    EXPECT_THAT(server.requests().back(), HasSubstr("Content-Disposition: form-data; " + part));
  }
}

}  // namespace
}  // namespace cmd::rest
