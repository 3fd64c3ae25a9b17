// End-to-end tests of waiting for flow runs against nimb-devserver, whose runs
// stay RUNNING for three seconds and then end SUCCEEDED (FAILED for a flow that
// says "fail: true", KILLED once stopped): `flow wait` for runs started
// elsewhere, and `flow start --wait` on a flow that is already running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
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
                 kClientSecret, "--run-seconds", "3"},
                0, logs_.path() + "/devserver.log") {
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

  // Polls a tenth of a second apart, as the service is on this machine.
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

  // How many requests for a run's tasks the service has answered.
  size_t TaskPolls() {
    std::ifstream log(logs_.path() + "/devserver.log");
    std::string line;
    size_t n = 0;
    while (std::getline(log, line)) n += line.find("/mesosTasks ") != std::string::npos;
    return n;
  }

  testsupport::ScratchDir data_;
  testsupport::ScratchDir sources_;
  testsupport::ScratchDir logs_;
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
      r.out,
      MatchesRegex(R"(\[\{"name":"nightly","status":"SUCCEEDED","startTime":")"
                   R"([^"]+","runId":")" +
                   nightly +
                   R"(","running":false\},\{"name":"broken","status":"FAILED","startTime":")"
                   R"([^"]+","runId":")" +
                   broken + R"(","running":false,"failedTasks":\[\{"taskId":"nimb\.broken\.)" +
                   broken + R"(\.1","status":"FAILED","jobExpression":"extract\.sh"\}\]\}\])"));
  EXPECT_THAT(r.err, HasSubstr("nightly: RUNNING (" + nightly + ")\n"));
  EXPECT_THAT(r.err, HasSubstr("Error: did not succeed: broken (FAILED)\n"));
  // Nothing was started again.
  EXPECT_EQ(LatestRun("nightly"), nightly);

  // The runs have ended: a wait for them ends at the first poll.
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
  // The run's line is followed by its tasks that did not succeed.
  const std::string run = LatestRun("nightly");
  EXPECT_THAT(r.out, MatchesRegex("\\(1\\), name: nightly, status: KILLED, startTime: [^\n]+\n"
                                  "    task: nimb\\.nightly\\." +
                                  run +
                                  "\\.1, status: KILLED, job: extract\\.sh\n"
                                  "    task: nimb\\.nightly\\." +
                                  run + "\\.2, status: KILLED, job: report\\.sh\n"));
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

// --- the JUnit report ------------------------------------------------------

// A JUnit file as a real reader sees it, after xmllint found it well-formed:
// {"suites": [{name, tests, failures, errors, skipped, timestamp, cases:
// [{classname, name, time, runId, result ("failure", "skipped" or null),
// message, text}]}]}.
nlohmann::json ReadJunit(const std::string& path) {
  RunResult lint = testsupport::Run("/usr/bin/xmllint", {"--noout", path}, {});
  EXPECT_EQ(lint.status, 0) << lint.err;
  const std::string reader = R"(
import json, sys
from junitparser import JUnitXml, Properties
suites = []
for suite in JUnitXml.fromfile(sys.argv[1]):
    cases = []
    for case in suite:
        props = case.child(Properties)
        run = [p.value for p in props if p.name == "runId"] if props is not None else []
        result = case.result[0] if case.result else None
        cases.append({"classname": case.classname, "name": case.name, "time": case.time,
                      "runId": run[0] if run else None,
                      "result": result._tag if result is not None else None,
                      "message": result.message if result is not None else None,
                      "text": result.text if result is not None else None})
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "errors": suite.errors, "skipped": suite.skipped,
                   "timestamp": suite.timestamp, "cases": cases})
print(json.dumps({"suites": suites}))
)";
  RunResult read = testsupport::Run("/usr/bin/python3", {"-c", reader, path}, {});
  EXPECT_EQ(read.status, 0) << read.err;
  return nlohmann::json::parse(read.out, nullptr, false);
}

// A succeeded, a failed and a still-running run in one report, the failed
// flow's name one that XML must escape and cannot carry as it is; an older
// file is replaced and nothing else is left beside it.
TEST_F(FlowWaitDevserverTest, JunitReportOfEveryRunTheWaitFollowed) {
  const std::string odd = "r&d <\x01>";
  sources_.Write(".flow/" + odd,
                 "jobs:\n  - job: extract.sh\n  - job: report.sh\n"
                 "fail_task: report.sh\n");
  ASSERT_EQ(Run({"project", "import", "sales", "--dir", sources_.path()}).status, 0);
  ASSERT_EQ(Run({"flow", "start", "-p", "sales", "nightly", odd}).status, 0);
  const std::string nightly = LatestRun("nightly");
  const std::string failed = LatestRun(odd);
  ASSERT_EQ(Wait({"nightly", odd}).status, kSomeFailed);
  ASSERT_EQ(Run({"flow", "start", "-p", "sales", "idle"}).status, 0);
  const std::string idle = LatestRun("idle");

  testsupport::ScratchDir reports;
  const std::string path = reports.Write("flows.xml", "an older report");
  RunResult r = Wait({"--timeout", "500ms", "--junit", path, "nightly", odd, "idle"});
  EXPECT_EQ(r.status, kTimedOut) << r.err;

  const nlohmann::json junit = ReadJunit(path);
  ASSERT_EQ(junit["suites"].size(), 1u) << junit.dump();
  const nlohmann::json& suite = junit["suites"][0];
  EXPECT_EQ(suite["name"], "sales");
  EXPECT_EQ(suite["tests"], 3);
  EXPECT_EQ(suite["failures"], 1);
  EXPECT_EQ(suite["errors"], 0);
  EXPECT_EQ(suite["skipped"], 1);
  EXPECT_THAT(suite["timestamp"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  const nlohmann::json& cases = suite["cases"];
  ASSERT_EQ(cases.size(), 3u);
  const std::string replaced = "r&d <\xEF\xBF\xBD>";  // U+FFFD for the control character
  struct Want {
    std::string name, run, result, message;
  };
  const Want wants[] = {{"nightly", nightly, "", ""},
                        {replaced, failed, "failure", "FAILED"},
                        {"idle", idle, "skipped", "still running: the wait timed out"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(wants[i].name);
    EXPECT_EQ(cases[i]["classname"], "sales");
    EXPECT_EQ(cases[i]["name"], wants[i].name);
    EXPECT_EQ(cases[i]["runId"], wants[i].run);
    EXPECT_EQ(cases[i]["result"].is_null() ? "" : cases[i]["result"].get<std::string>(),
              wants[i].result);
    EXPECT_EQ(cases[i]["message"].is_null() ? "" : cases[i]["message"].get<std::string>(),
              wants[i].message);
  }
  // The failed task, as the wait's report names it; the run took its three
  // seconds.
  EXPECT_EQ(cases[1]["text"],
            "    task: nimb." + replaced + "." + failed + ".2, status: FAILED, job: report.sh\n");
  EXPECT_GE(cases[0]["time"].get<double>(), 2.5);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reports.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A cancelled CI job (SIGTERM) still leaves its report: the run that goes on
// is skipped, saying why.
TEST_F(FlowWaitDevserverTest, JunitReportAfterSigterm) {
  Expect(Run({"flow", "start", "-p", "sales", "nightly"}), "nightly started\n");
  const std::string run = LatestRun("nightly");
  testsupport::ScratchDir reports;
  const std::string path = reports.path() + "/flows.xml";
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.env["VEDOREZ_MIN_INTERVAL"] = "100ms";
  options.cwd = env_.work();
  // Sent once the wait has looked at the run twice.
  const size_t before = TaskPolls();
  options.interrupt_when = [&] { return TaskPolls() >= before + 2; };
  options.interrupt_signal = SIGTERM;
  RunResult r = testsupport::Run(
      testsupport::VedorezBin(),
      {"flow", "wait", "-p", "sales", "--interval", "100ms", "--junit", path, "nightly"}, options);
  EXPECT_EQ(r.status, 143) << r.err;

  const nlohmann::json junit = ReadJunit(path);
  ASSERT_EQ(junit["suites"].size(), 1u) << junit.dump();
  const nlohmann::json& only = junit["suites"][0]["cases"][0];
  EXPECT_EQ(only["name"], "nightly");
  EXPECT_EQ(only["runId"], run);
  EXPECT_EQ(only["result"], "skipped");
  EXPECT_EQ(only["message"], "still running: the wait was stopped by SIGTERM");
}

// The report needs a file (standard output holds the wait's own) and a wait;
// an error response starts nothing. A report that cannot be written is an error.
TEST_F(FlowWaitDevserverTest, JunitNeedsAFileAndAWait) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"flow", "wait", "-p", "sales", "--junit", "-", "nightly"},
       "Error: --junit needs a file name, not -: standard output holds the wait's report\n"},
      {{"flow", "start", "-p", "sales", "--wait", "--junit", "", "nightly"},
       "Error: --junit needs a file name\n"},
      {{"flow", "start", "-p", "sales", "--junit", "flows.xml", "nightly"},
       "Error: --junit can only be used with --wait\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_THAT(r.err, StartsWith(c.error));
  }
  RunResult status = Run({"flow", "status", "-p", "sales", "nightly"});
  EXPECT_THAT(status.out, HasSubstr("status: NONE")) << status.err;

  // A report that cannot be written is told; the wait's own status stands.
  Expect(Run({"flow", "start", "-p", "sales", "nightly"}), "nightly started\n");
  Expect(Run({"flow", "stop", "-p", "sales", "nightly"}), "nightly stopped\n");
  RunResult lost = Wait({"--junit", sources_.path() + "/missing/flows.xml", "nightly"});
  EXPECT_EQ(lost.status, kSomeFailed) << lost.err;
  EXPECT_THAT(lost.out, StartsWith("(1), name: nightly, status: KILLED"));
  EXPECT_THAT(lost.err, HasSubstr("Error: did not succeed: nightly (KILLED); and the JUnit "
                                  "report was not written: "));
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
                                  R"(","status":"FAILED",.*"running":false,)"
                                  R"("failedTasks":\[\{"taskId":"[^"]+","status":"FAILED",)"
                                  R"("jobExpression":"extract.sh"\}\]\}\])"));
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
