// End-to-end tests of waiting for flow runs against nimb-devserver, whose runs
// stay RUNNING for three seconds and then end SUCCEEDED (FAILED for a flow that
// says "fail: true", KILLED once stopped): `flow wait` for runs started
// elsewhere, `flow start --wait` on a flow that is already running, and
// `flow wait --run` for runs named by their IDs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::RunResult;

constexpr char kClientID[] = "test-client-0123456789";
constexpr char kClientSecret[] = "s3cr3t-flow-wait-value";

// Exit statuses of a wait: a run did not succeed, the time-out passed first.
constexpr int kSomeFailed = 2;
constexpr int kTimedOut = 3;

class FlowWaitDevserverTest : public ::testing::Test {
 protected:
  FlowWaitDevserverTest()
      : server_({"--data-dir", data_.path(), "--client-id", kClientID, "--client-secret",
                 kClientSecret, "--run-seconds", "3"}) {
    env_.WriteStandardConfig(server_.url() + "/oauth", server_.url() + "/api", kClientID,
                             kClientSecret);
    const std::string dir = sources_.path();
    sources_.Write(".flow/nightly", "jobs:\n  - job: extract.sh\n  - job: report.sh\n");
    sources_.Write(".flow/broken", "jobs:\n  - job: extract.sh\nfail: true\n");
    sources_.Write(".flow/idle", "job: idle.sh\n");
    Expect(Run({"project", "create", "sales"}), "sales created\n");
    RunResult imported = Run({"project", "import", "sales", "--dir", dir});
    EXPECT_EQ(imported.status, 0) << imported.err;
  }

  // Looks a tenth of a second apart, as the service is on this machine.
  RunResult Run(const std::vector<std::string>& args) {
    return env_.Vedorez(args, {{"TZ", "UTC0"}, {"VEDOREZ_MIN_INTERVAL", "100ms"}});
  }
  RunResult Wait(std::vector<std::string> args) {
    args.insert(args.begin(), {"flow", "wait", "-p", "sales", "--interval", "100ms"});
    return Run(args);
  }
  void Expect(const RunResult& r, const std::string& out) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }
  // The latest run of a flow, as `flow getrun` prints it.
  std::string LatestRun(const std::string& flow) {
    RunResult r = Run({"flow", "getrun", "-p", "sales", flow});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("run-[0-9a-f]+\n"));
    return r.out.substr(0, r.out.size() - 1);
  }
  // The run IDs of `flow start --wait --json`, in the flows' order.
  std::vector<std::string> StartAndWait(const std::vector<std::string>& flows) {
    std::vector<std::string> args = {"flow",   "start",      "-p",    "sales",
                                     "--wait", "--interval", "100ms", "--json"};
    args.insert(args.end(), flows.begin(), flows.end());
    RunResult r = Run(args);
    EXPECT_LE(r.status, kSomeFailed) << r.err;
    std::vector<std::string> ids;
    for (const auto& run : nlohmann::json::parse(r.out)) ids.push_back(run.at("runId"));
    return ids;
  }

  testsupport::ScratchDir data_;
  testsupport::ScratchDir sources_;
  testsupport::DevserverProcess server_;
  testsupport::CliEnv env_;
};

TEST_F(FlowWaitDevserverTest, WaitFollowsRunsStartedElsewhereToTheirEnd) {
  Expect(Run({"flow", "start", "-p", "sales", "nightly", "broken"}),
         "nightly started\nbroken started\n");
  const std::string nightly = LatestRun("nightly");
  const std::string broken = LatestRun("broken");

  RunResult r = Wait({"--json", "nightly", "broken"});
  EXPECT_EQ(r.status, kSomeFailed) << r.err;
  EXPECT_THAT(
      r.out, MatchesRegex(R"(\[\{"name":"nightly","status":"SUCCEEDED","startTime":")"
                          R"([^"]+","runId":")" +
                          nightly +
                          R"(","running":false\},\{"name":"broken","status":"FAILED","startTime":")"
                          R"([^"]+","runId":")" +
                          broken + R"(","running":false\}\])"));
  EXPECT_THAT(r.err, HasSubstr("nightly: RUNNING (" + nightly + ")\n"));
  EXPECT_THAT(r.err, HasSubstr("Error: did not succeed: broken (FAILED)\n"));
  // Nothing was started again.
  EXPECT_EQ(LatestRun("nightly"), nightly);

  // The runs have ended: a wait for them ends at the first look.
  RunResult again = Wait({"nightly"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, StartsWith("(1), name: nightly, status: SUCCEEDED, startTime: "));
  EXPECT_THAT(again.err, MatchesRegex("nightly: SUCCEEDED \\(" + nightly + "\\) after 0s\n"));
}

// A stopped run is KILLED: a failure for the wait and for `flow status` alike.
TEST_F(FlowWaitDevserverTest, KilledRunFailsTheWaitAndTheStatus) {
  Expect(Run({"flow", "start", "-p", "sales", "nightly"}), "nightly started\n");
  Expect(Run({"flow", "stop", "-p", "sales", "nightly"}), "nightly stopped\n");
  RunResult r = Wait({"nightly"});
  EXPECT_EQ(r.status, kSomeFailed) << r.err;
  EXPECT_THAT(r.out, StartsWith("(1), name: nightly, status: KILLED, startTime: "));
  EXPECT_THAT(r.err, HasSubstr("Error: did not succeed: nightly (KILLED)\n"));

  RunResult status = Run({"flow", "status", "-p", "sales", "--json", "nightly"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, StartsWith(R"([{"name":"nightly","status":"FAILED",)"));
}

TEST_F(FlowWaitDevserverTest, TimeOutAndAFlowWithoutARun) {
  Expect(Run({"flow", "start", "-p", "sales", "nightly"}), "nightly started\n");
  RunResult timed_out = Wait({"--timeout", "300ms", "nightly"});
  EXPECT_EQ(timed_out.status, kTimedOut) << timed_out.err;
  EXPECT_THAT(timed_out.out, StartsWith("(1), name: nightly, status: RUNNING, startTime: "));
  EXPECT_THAT(timed_out.err,
              HasSubstr("Error: timed out waiting for nightly; to stop them: vedorez flow "
                        "stop -p sales nightly\n"));

  RunResult no_run = Wait({"nightly", "idle"});
  EXPECT_EQ(no_run.status, 1);
  EXPECT_EQ(no_run.out, "");
  EXPECT_THAT(no_run.err, StartsWith("Error: no run to wait for: idle\n"));
}

// Starting a flow that is already running makes no new run: after the grace
// the wait says so and follows the run that was going.
TEST_F(FlowWaitDevserverTest, StartWaitOnAFlowAlreadyRunningFollowsThatRun) {
  Expect(Run({"flow", "start", "-p", "sales", "nightly"}), "nightly started\n");
  const std::string running = LatestRun("nightly");
  RunResult r =
      Run({"flow", "start", "-p", "sales", "--wait", "--interval", "100ms", "--json", "nightly"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex(R"(\[\{"name":"nightly","status":"SUCCEEDED","startTime":")"
                                  R"([^"]+","runId":")" +
                                  running + R"(","running":false\}\])"));
  EXPECT_THAT(r.err, MatchesRegex("nightly: PENDING\n"
                                  "nightly: already running as " +
                                  running +
                                  "; following that run\n"
                                  "nightly: RUNNING \\(" +
                                  running + "\\)\nnightly: SUCCEEDED \\(" + running +
                                  "\\) after [0-9]+s\n"));
  EXPECT_EQ(LatestRun("nightly"), running);
}

// The runs named are followed, not the latest runs of their flows: a run
// started since on the same flow is still going, yet the wait ends on the
// runs it was given. No -p is needed.
TEST_F(FlowWaitDevserverTest, WaitOnRunIDsFollowsExactlyThoseRuns) {
  const std::vector<std::string> ids = StartAndWait({"nightly", "broken"});
  ASSERT_EQ(ids.size(), 2u);
  Expect(Run({"flow", "start", "-p", "sales", "nightly"}), "nightly started\n");
  const std::string third = LatestRun("nightly");
  ASSERT_NE(third, ids[0]);

  RunResult r = Run({"flow", "wait", "--run", "--interval", "100ms", "--json", ids[0], ids[1]});
  EXPECT_EQ(r.status, kSomeFailed) << r.err;
  EXPECT_THAT(r.out, MatchesRegex(R"(\[\{"name":")" + ids[0] +
                                  R"(","status":"SUCCEEDED","startTime":"[^"]+","runId":")" +
                                  ids[0] + R"(","running":false\},\{"name":")" + ids[1] +
                                  R"(","status":"FAILED",.*"running":false\}\])"));
  EXPECT_THAT(r.err, HasSubstr(ids[0] + ": SUCCEEDED after "));
  EXPECT_THAT(r.err, HasSubstr("Error: did not succeed: " + ids[1] + " (FAILED)\n"));
  EXPECT_THAT(r.err, Not(HasSubstr(third)));

  // The third run, followed by its ID, is still going at the time-out: it is
  // reported, and no flow stop is offered, as a run's flow is not known.
  RunResult timed_out =
      Run({"flow", "wait", "--run", "--interval", "100ms", "--timeout", "300ms", third});
  EXPECT_EQ(timed_out.status, kTimedOut) << timed_out.err;
  EXPECT_THAT(timed_out.out, StartsWith("(1), name: " + third + ", status: RUNNING, startTime: "));
  EXPECT_THAT(timed_out.err, HasSubstr(third + ": RUNNING\n"));
  EXPECT_THAT(timed_out.err, HasSubstr("Error: timed out waiting for " + third + "\n"));
}

// Each refusal exits 1 with nothing on standard output. A word that is no
// run ID, or none at all, is refused before any request: the service named
// in the second configuration is not even there.
TEST_F(FlowWaitDevserverTest, WaitOnRunIDsRefusesUnknownAndImplausibleIDs) {
  const std::string ended = StartAndWait({"nightly"}).at(0);
  RunResult unknown = Run({"flow", "wait", "--run", ended, "run-0123456789abcdef01234567"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_THAT(unknown.err, StartsWith("Error: unknown run: run-0123456789abcdef01234567\n"));

  testsupport::CliEnv nowhere;
  nowhere.WriteStandardConfig("http://127.0.0.1:1/oauth", "http://127.0.0.1:1/api", kClientID,
                              kClientSecret);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"flow", "wait", "--run", ended, "../users/current"},
       "Error: not a run ID: \"../users/current\"\n"},
      {{"flow", "wait", "--run", "run-1?x=1"}, "Error: not a run ID: \"run-1?x=1\"\n"},
      {{"flow", "wait", "--run"}, "Error: --run needs at least one run ID\n"},
  };
  for (const auto& test : cases) {
    RunResult r = nowhere.Vedorez(test.args);
    EXPECT_EQ(r.status, 1) << test.error;
    EXPECT_EQ(r.out, "") << test.error;
    EXPECT_THAT(r.err, StartsWith(test.error));
  }
}

}  // namespace
