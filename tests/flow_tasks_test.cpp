// End-to-end tests of `flow tasks` against nimb-devserver, whose runs end at
// once here: the flow "broken" fails its first task ("fail_task"), "idle" is
// never started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testsupport::RunResult;

constexpr char kClientID[] = "test-client-0123456789";
constexpr char kClientSecret[] = "s3cr3t-flow-tasks-value";

// Builds the same small world for each test through the command line itself: two imported flows,
// one of them started, and the started run's ID kept in run_id_ for the tests to build their
// arguments and patterns from.
class FlowTasksTest : public ::testing::Test {
 protected:
  FlowTasksTest()
      : server_({"--data-dir", data_.path(), "--client-id", kClientID, "--client-secret",
                 kClientSecret, "--run-seconds", "0"}) {
    env_.WriteStandardConfig(server_.url() + "/oauth", server_.url() + "/api", kClientID,
                             kClientSecret);
    // The fail_task text repeats the first job's text in full, arguments included; report.sh is
    // not named there, so its task is expected to succeed.
    sources_.Write(".flow/broken",
                   "jobs:\n  - job: extract.sh --since never\n  - job: report.sh\n"
                   "fail_task: extract.sh --since never\n");
    sources_.Write(".flow/idle", "job: idle.sh\n");
    // The order matters: the import needs the project, the start needs the imported flow, and
    // getrun has a run to name only after the start. gtest's ASSERT macros cannot be used in a
    // constructor, so a failed step is recorded and the later ones still run.
    EXPECT_EQ(Run({"project", "create", "sales"}).status, 0);
    EXPECT_EQ(Run({"project", "import", "sales", "--dir", sources_.path()}).status, 0);
    EXPECT_EQ(Run({"flow", "start", "-p", "sales", "broken"}).status, 0);
    RunResult getrun = Run({"flow", "getrun", "-p", "sales", "broken"});
    EXPECT_THAT(getrun.out, MatchesRegex("run-[0-9a-f]+\n"));
    // Drops the newline that ends the output: "run-1f\n" has 7 characters, of which the first 6
    // are kept.
    run_id_ = getrun.out.substr(0, getrun.out.size() - 1);
  }

  RunResult Run(const std::vector<std::string>& args) {
    // The zero offset makes start times end in Z, as the time pattern of the tests requires.
    return env_.Vedorez(args, {{"TZ", "UTC0"}});
  }

  testsupport::ScratchDir data_;
  testsupport::ScratchDir sources_;
  // Declared after data_, whose path its constructor takes: members are built in declaration order
  // and destroyed in reverse, so the directory outlives the server.
  testsupport::DevserverProcess server_;
  testsupport::CliEnv env_;
  std::string run_id_;
};

TEST_F(FlowTasksTest, LatestRunOrRunByIDPipedAndJson) {
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
  // MatchesRegex must match the whole output, so an extra line fails the test. run_id_ goes in
  // unescaped because the fixture expects it to be only "run-" and hex digits. The second task
  // succeeds although the first failed.
  const std::string lines = "nimb\\.broken\\." + run_id_ + "\\.1\tFAILED\t" + time +
                            "\textract\\.sh --since never\n" + "nimb\\.broken\\." + run_id_ +
                            "\\.2\tSUCCEEDED\t" + time + "\treport\\.sh\n";
  RunResult latest = Run({"flow", "tasks", "-p", "sales", "broken"});
  EXPECT_EQ(latest.status, 0) << latest.err;
  EXPECT_THAT(latest.out, MatchesRegex(lines));

  RunResult by_id = Run({"flow", "tasks", "--run", run_id_});
  EXPECT_EQ(by_id.status, 0) << by_id.err;
  EXPECT_EQ(by_id.out, latest.out);

  RunResult json = Run({"flow", "tasks", "-p", "sales", "--json", "broken"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The second object's task ID and start time are skipped with ".*"; the first object is matched
  // field by field.
  EXPECT_THAT(json.out,
              MatchesRegex(R"(\[\{"runId":")" + run_id_ + R"(","taskId":"nimb\.broken\.)" +
                           run_id_ + R"(\.1","status":"FAILED","startTime":")" + time +
                           R"(","jobExpression":"extract\.sh --since never"\},)" +
                           R"(\{"runId":")" + run_id_ + R"(",.*"status":"SUCCEEDED",)" +
                           R"(.*"jobExpression":"report\.sh"\}\])"));
}

// Each refusal fails with exit status 1 and prints nothing on standard output.
TEST_F(FlowTasksTest, NoRunUnknownRunAndMisuse) {
  // A malformed run ID and a well-formed one that no run bears must give different errors.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"flow", "tasks", "-p", "sales", "idle"}, "Error: no run\n"},
      {{"flow", "tasks", "--run", "run-0123456789abcdef01234567"},
       "Error: unknown run: run-0123456789abcdef01234567\n"},
      {{"flow", "tasks", "--run", "../users/current"},
       "Error: not a run ID: \"../users/current\"\n"},
      {{"flow", "tasks", "--run", run_id_, "broken"},
       "Error: --run takes the place of the flow name\n"},
      {{"flow", "tasks", "-p", "sales"}, "Error: must specify ONE flow name\n"},
  };
  for (const auto& test : cases) {
    RunResult r = Run(test.args);
    EXPECT_EQ(r.status, 1) << test.error;
    EXPECT_EQ(r.out, "") << test.error;
    // Each expected error ends in a newline, so the message must be complete, while further text
    // may follow it.
    EXPECT_THAT(r.err, StartsWith(test.error));
  }
}

}  // namespace
