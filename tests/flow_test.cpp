// End-to-end tests of the flow commands: the built vedorez against a loopback
// service that plays the token endpoint and the flow operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/terminal.h"
#include "tests/support/token.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Flow identifiers of the user u17 (first 32 hex characters of the SHA-1 of
// "u17/<project>/.flow/<flow>").
const std::string kDefaultA = "d3eeb79bc8ea1228aaaa5d2af7462e1e";
const std::string kDefaultB = "4f70a4103346e9f07294e5c6bb968f2a";
const std::string kDefaultC = "c2fc8544f22da471bf9855aaae988b82";
const std::string kDefaultNightly = "ea441cae4b17d76ec895aabab4b01cde";
const std::string kDefaultX = "21d43af27eb3f623fd28866a7f26f745";
const std::string kSalesNightly = "ccc5a0fab746b08e48c168854d6c2dda";
const std::string kSalesWeekly = "cea7cf9b4ca483fefd0583e9a9822222";

const std::string kToken = "tok-e2e-flow-7f3a9c";

struct Answer {
  int status = 200;
  std::string body;
  bool drop = false;   // promise a body, then close the connection
  bool stall = false;  // never answer (until the service stops, at most 30 s)
  std::string retry_after = "";
};

// The service: users/current, flowDefs, latest runs, start and stop, tasks.
// Answers are set before a run; every request but the token's is recorded.
class FakeNimb {
 public:
  FakeNimb() {
    testsupport::AddTokenEndpoint(server_, testsupport::TokenGrant().Token(kToken));
    server_.Get("/users/current", [this](const httplib::Request&, httplib::Response& res) {
      Reply(Lookup(user_, ""), res);
    });
    server_.Get("/flowDefs", [this](const httplib::Request&, httplib::Response& res) {
      Reply(Lookup(defs_, ""), res);
    });
    server_.Get(R"(/flowDefs/latest/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Reply(Latest(req.matches[1]), res);
                });
    server_.Put(R"(/flowDefs/([^/]+)/(start|stop))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Reply(Control(req.matches[1], req.matches[2]), res);
                });
    server_.Get(R"(/flows/(.+)/mesosTasks)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Reply(NextTasks(req.matches[1]), res);
                });
    SetUser(200, R"({"id":"u17","roles":["user"]})");
    server_.Start();
  }
  ~FakeNimb() { closing_ = true; }

  std::string url() const { return server_.url(); }

  void SetUser(int status, std::string body) { Set(user_, "", {status, std::move(body)}); }
  void SetUser(Answer answer) { Set(user_, "", std::move(answer)); }
  void SetFlowDefs(int status, std::string body) { Set(defs_, "", {status, std::move(body)}); }
  void SetFlowDefs(Answer answer) { Set(defs_, "", std::move(answer)); }
  // Definitions named u17/<project>/.flow/<flow> for each pair.
  void SetFlows(const std::vector<std::pair<std::string, std::string>>& flows) {
    std::string body = R"({"flows":[)";
    for (size_t i = 0; i < flows.size(); ++i) {
      body += std::string(i ? "," : "") + R"({"name":"u17/)" + flows[i].first + "/.flow/" +
              flows[i].second + R"(","schedule":"0 * * * *"})";
    }
    SetFlowDefs(200, body + "]}");
  }
  void SetLatest(const std::string& flow_id, Answer answer) { Set(latest_, flow_id, answer); }
  // Answers given one per request, the last one repeated.
  void SetTasks(const std::string& run_id, std::vector<Answer> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_[run_id] = std::move(answers);
  }
  void SetTasks(const std::string& run_id, Answer answer) {
    SetTasks(run_id, std::vector<Answer>{std::move(answer)});
  }
  void SetControl(const std::string& flow_id, const std::string& verb, Answer answer) {
    Set(control_, flow_id + "/" + verb, answer);
  }
  // A start of the flow makes `run_id` its latest run, once `late` more
  // latest-run requests have still named the run before.
  void NewRunOnStart(const std::string& flow_id, const std::string& run_id, int late = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    runs_on_start_[flow_id] = {run_id, late};
  }

  // "METHOD target" of every request to the service, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> seen;
    for (const auto& r : server_.requests()) {
      if (r.target != "/token") seen.push_back(r.method + " " + r.target);
    }
    return seen;
  }
  std::vector<testsupport::RecordedRequest> Raw() const { return server_.requests(); }

 private:
  using Table = std::map<std::string, Answer>;

  void Set(Table& table, const std::string& key, Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    table[key] = std::move(answer);
  }
  // Unknown keys are 404 Not Found unless told otherwise.
  Answer Lookup(const Table& table, const std::string& key, Answer fallback = {404, ""}) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table.find(key);
    return it == table.end() ? fallback : it->second;
  }
  // Start and stop succeed unless told otherwise; a start may make a new run.
  Answer Control(const std::string& flow_id, const std::string& verb) {
    const Answer answer = Lookup(control_, flow_id + "/" + verb, {200, ""});
    std::lock_guard<std::mutex> lock(mu_);
    auto run = runs_on_start_.find(flow_id);
    if (answer.status == 200 && verb == "start" && run != runs_on_start_.end()) {
      lagging_[flow_id] = run->second.second;
      latest_next_[flow_id] = Answer{200, run->second.first};
    }
    return answer;
  }
  Answer Latest(const std::string& flow_id) {
    Answer answer = Lookup(latest_, flow_id);
    std::lock_guard<std::mutex> lock(mu_);
    auto next = latest_next_.find(flow_id);
    if (next == latest_next_.end()) return answer;
    if (lagging_[flow_id]-- > 0) return answer;
    latest_[flow_id] = next->second;
    latest_next_.erase(next);
    return latest_[flow_id];
  }
  Answer NextTasks(const std::string& run_id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tasks_.find(run_id);
    if (it == tasks_.end() || it->second.empty()) return Answer{404, ""};
    Answer answer = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return answer;
  }
  void Reply(const Answer& answer, httplib::Response& res) {
    for (int i = 0; answer.stall && i < 600 && !closing_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    res.status = answer.status;
    if (!answer.retry_after.empty()) res.set_header("Retry-After", answer.retry_after);
    if (answer.drop) {
      res.set_content_provider(64, "text/plain",
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(answer.body, "application/json");
  }

  std::atomic<bool> closing_{false};  // before server_, which ends after it is set
  testsupport::LoopbackServer server_;
  std::mutex mu_;
  Table user_, defs_, latest_, control_;
  std::map<std::string, std::vector<Answer>> tasks_;
  std::map<std::string, std::pair<std::string, int>> runs_on_start_;  // run ID, lag
  std::map<std::string, Answer> latest_next_;  // the run a start made, not yet named
  std::map<std::string, int> lagging_;         // requests that still name the run before
};

class FlowTest : public ::testing::Test {
 protected:
  FlowTest() { env_.WriteStandardConfig(nimb_.url() + "/oauth2/default", nimb_.url()); }

  // The variables of a run: the zone (zero offset unless told otherwise), and
  // intervals as short as the tests' own.
  static std::map<std::string, std::string> Vars(const std::string& zone = "UTC0") {
    return {{"TZ", zone}, {"VEDOREZ_MIN_INTERVAL", "10ms"}};
  }
  testsupport::RunResult Run(const std::vector<std::string>& args,
                             const std::string& zone = "UTC0") {
    return env_.Vedorez(args, Vars(zone));
  }
  // A run sent `signal` once `when` returns true.
  testsupport::RunResult Signalled(const std::vector<std::string>& args,
                                   const std::function<bool()>& when, int signal) {
    testsupport::RunOptions options;
    options.env = env_.Env();
    for (const auto& [name, value] : Vars()) options.env[name] = value;
    options.cwd = env_.work();
    options.interrupt_when = when;
    options.interrupt_signal = signal;
    return testsupport::Run(testsupport::VedorezBin(), args, options);
  }

  // Standard error without the warnings of repeats that waited a second or
  // more (the waits are random, so such a line may or may not come).
  static std::string WithoutRetryWarnings(const std::string& err) {
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
      size_t end = err.find('\n', at);
      end = end == std::string::npos ? err.size() : end + 1;
      std::string_view line(err.data() + at, end - at);
      if (line.find("level=warning msg=\"retrying ") == std::string_view::npos) kept += line;
      at = end;
    }
    return kept;
  }

  // The failure report: status 1, the error first on stderr (after any
  // warning of a repeat), nothing on stdout.
  static void ExpectFailure(const testsupport::RunResult& r, const std::string& error) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(WithoutRetryWarnings(r.err), StartsWith("Error: " + error + "\n"));
  }

  FakeNimb nimb_;
  testsupport::CliEnv env_;
};

// --- the group ---------------------------------------------------------------

TEST_F(FlowTest, GroupWithoutSubcommandPrintsHelpAndCallsNothing) {
  const std::string help =
      "Control flows and get status\n"
      "\n"
      "Usage:\n"
      "  vedorez flow [command]\n"
      "\n"
      "Aliases:\n"
      "  flow, flow\n"
      "\n"
      "Available Commands:\n"
      "  getrun      Get past flow run instance IDs\n"
      "  list        List flows\n"
      "  start       Start flow\n"
      "  status      Get the status of a flow\n"
      "  stop        Stop flow\n"
      "  tasks       List the tasks of a flow run\n"
      "  wait        Wait for the latest runs of flows (or runs by ID) to end\n"
      "\n"
      "Flags:\n"
      "  -h, --help             help for flow\n"
      "  -p, --project string   project name (default \"default\")\n"
      "\n"
      "Global Flags:\n"
      "  -c, --config string    config file (default searching vedorez.yml in 1) $HOME/.nimb/; "
      "2) current dir; 3) /etc/nimb/)\n"
      "      --context string   context of the config file to use (default $VEDOREZ_CONTEXT, "
      "else the file's current-context, else default)\n"
      "      --json             convert output to json string, mainly programatically\n"
      "\n"
      "Use \"vedorez flow [command] --help\" for more information about a command.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flow"}, {"flow", "--help"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.out, help) << args.back();
  }
  EXPECT_THAT(nimb_.Raw(), IsEmpty());
}

TEST_F(FlowTest, SubcommandHelpShowsTheProjectFlagAsGlobal) {
  auto r = Run({"flow", "getrun", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Get the latest (default) or all past flow run instance IDs\n"
            "\n"
            "Usage:\n"
            "  vedorez flow getrun [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for getrun\n"
            "\n"
            "Global Flags:\n"
            "  -c, --config string    config file (default searching vedorez.yml in 1) "
            "$HOME/.nimb/; 2) current dir; 3) /etc/nimb/)\n"
            "      --context string   context of the config file to use (default "
            "$VEDOREZ_CONTEXT, else the file's current-context, else default)\n"
            "      --json             convert output to json string, mainly programatically\n"
            "  -p, --project string   project name (default \"default\")\n");
  EXPECT_THAT(nimb_.Raw(), IsEmpty());
}

// --- list ----------------------------------------------------------------------

TEST_F(FlowTest, ListFiltersTheProjectAndSortsByByte) {
  nimb_.SetFlowDefs(200, R"({"flows":[{"name":"u1/p1/.flow/b"},{"name":"u1/p1/.flow/a"},
      {"name":"u1/p2/.flow/c"},{"name":"u1/p1/.flow/B/extra"},{"id":"no name"},
      {"name":"u1/p1"},{"name":42},{"name":"u9/p1/.flow/a"},{"name":"u1/p1/.flow/x&y"}]})");

  auto plain = Run({"flow", "list", "-p", "p1", "ignored", "words"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "B\na\na\nb\nx&y\n");

  auto json = Run({"flow", "list", "--project=p1", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"({"name":["B","a","a","b","x\u0026y"]})"
                      "\n");

  EXPECT_THAT(nimb_.Requests(), ElementsAre("GET /flowDefs", "GET /flowDefs"));
  for (const auto& r : nimb_.Raw()) {
    if (r.target != "/token") {
      EXPECT_EQ(r.Header("Authorization"), "Bearer " + kToken);
    }
  }
}

TEST_F(FlowTest, ListOfAProjectWithoutFlows) {
  nimb_.SetFlows({{"p1", "a"}});
  struct Case {
    const char* defs;
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      // Without --project the project named default is listed.
      {nullptr, {"flow", "list"}, ""},
      {nullptr, {"--json", "flow", "list"}, "{\"name\":null}\n"},
      // Valid JSON without a "flows" array is a project without flows.
      {R"({"items":[]})", {"flow", "list"}, ""},
      {R"({"flows":"u17/default/.flow/a"})", {"flow", "list", "--json"}, "{\"name\":null}\n"},
      {"[1,2]", {"flow", "list"}, ""},
      {"null", {"flow", "list"}, ""},
  };
  for (const Case& c : cases) {
    if (c.defs) nimb_.SetFlowDefs(200, c.defs);
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << (c.defs ? c.defs : "");
  }
}

TEST_F(FlowTest, FlowDefinitionsThatFailEndTheCommand) {
  struct Case {
    Answer defs;
    const char* error;
  };
  const Case cases[] = {
      {{500, "{}"}, "GET returns non 200 status: 500 Internal Server Error"},
      {{404, ""}, "GET returns non 200 status: 404 Not Found"},
      // Not JSON at all: an empty body, or a page from the wrong server.
      {{200, ""}, "unexpected end of JSON input"},
      {{200, "<html><body>wrong server</body></html>"}, "parse error"},
  };
  for (const Case& c : cases) {
    nimb_.SetFlowDefs(c.defs.status, c.defs.body);
    // start, stop and status without names list the flows first.
    for (const char* command : {"list", "start", "stop", "status"}) {
      SCOPED_TRACE(std::string(command) + " " + c.error);
      auto r = Run({"flow", command});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith("Error: "));
      EXPECT_THAT(r.err.substr(0, r.err.find('\n')), HasSubstr(c.error));
    }
  }
  // Nothing but the definitions was asked for.
  for (const std::string& request : nimb_.Requests()) EXPECT_EQ(request, "GET /flowDefs");
}

// --- start and stop --------------------------------------------------------------

TEST_F(FlowTest, StartWithoutNamesStartsEveryFlowOfTheProjectInOrder) {
  nimb_.SetFlows({{"default", "b"}, {"other", "c"}, {"default", "a"}});
  auto r = Run({"flow", "start"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a started\nb started\n");
  EXPECT_THAT(
      nimb_.Requests(),
      ElementsAre("GET /flowDefs", "GET /users/current", "PUT /flowDefs/" + kDefaultA + "/start",
                  "GET /users/current", "PUT /flowDefs/" + kDefaultB + "/start"));
  for (const auto& req : nimb_.Raw()) {
    if (req.method == "PUT") {
      EXPECT_EQ(req.body, "");
    }
  }
}

TEST_F(FlowTest, StopNamedFlowsIncludingDuplicatesInTheChosenProject) {
  auto r = Run({"flow", "stop", "-p", "sales", "nightly", "nightly"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nightly stopped\nnightly stopped\n");
  const std::string put = "PUT /flowDefs/" + kSalesNightly + "/stop";
  EXPECT_THAT(nimb_.Requests(), ElementsAre("GET /users/current", put, "GET /users/current", put));

  // A name no flow bears is still addressed; the project defaults to "default".
  auto x = Run({"flow", "start", "x"});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.out, "x started\n");
  EXPECT_EQ(nimb_.Requests().back(), "PUT /flowDefs/" + kDefaultX + "/start");
}

TEST_F(FlowTest, StartInAProjectWithoutFlowsSendsNoPut) {
  nimb_.SetFlows({{"other", "a"}});
  auto r = Run({"flow", "start"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(nimb_.Requests(), ElementsAre("GET /flowDefs"));
}

TEST_F(FlowTest, FailedPutIsReportedAndLaterFlowsAreNotTried) {
  nimb_.SetFlows({{"default", "a"}, {"default", "b"}, {"default", "c"}});
  for (const char* verb : {"start", "stop"}) {
    SCOPED_TRACE(verb);
    nimb_.SetControl(kDefaultB, verb, {500, ""});
    auto r = Run({"flow", verb});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              std::string("a ") + (verb == std::string("start") ? "started" : "stopped") + "\n");
    EXPECT_THAT(r.err, StartsWith(std::string("Error: ") + verb +
                                  " b: PUT returns non 200 status: 500 Internal Server Error\n"));
    EXPECT_THAT(nimb_.Requests(), Not(::testing::Contains(HasSubstr(kDefaultC))));
  }
  // Any status but 200 is a failure, 204 included.
  nimb_.SetControl(kDefaultA, "start", {204, ""});
  auto r = Run({"flow", "start", "a", "b"});
  ExpectFailure(r, "start a: PUT returns non 200 status: 204 No Content");
}

// The refused request is sent again once, with a renewed token; the second one is
// the error, with the service's error message.
TEST_F(FlowTest, UserLookupFailureStopsAtThatFlow) {
  nimb_.SetUser(401, R"({"error":"unauthorized"})");
  auto start = Run({"flow", "start", "a", "b"});
  ExpectFailure(start, "start a: GET returns non 200 status: 401 Unauthorized: unauthorized");
  EXPECT_THAT(nimb_.Requests(), ElementsAre("GET /users/current", "GET /users/current"));
}

// --- status -------------------------------------------------------------------------

class FlowStatusTest : public FlowTest {
 protected:
  FlowStatusTest() {
    nimb_.SetLatest(kDefaultA, {200, "run-a"});
    nimb_.SetTasks("run-a", {200, R"([
        {"id":"1","taskId":"t1","status":"SUCCEEDED","startTime":1600000000123,"jobExpression":"j"},
        {"id":"2","taskId":"t2","status":"FINISHED","startTime":1600000100000}])"});
  }
};

TEST_F(FlowStatusTest, NumberedLinesForEachFlowInOrder) {
  auto r = Run({"flow", "status", "a", "b", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "(1), name: a, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z\n"
            "(2), name: b, status: NONE, startTime: NONE\n"
            "(3), name: a, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z\n");
  // One user lookup, then the flows' requests, many at once.
  const std::string latest_a = "GET /flowDefs/latest/" + kDefaultA;
  std::vector<std::string> requests = nimb_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "GET /users/current");
  requests.erase(requests.begin());
  EXPECT_THAT(requests, ::testing::UnorderedElementsAre(
                            latest_a, "GET /flowDefs/latest/" + kDefaultB, latest_a,
                            "GET /flows/run-a/mesosTasks", "GET /flows/run-a/mesosTasks"));
}

TEST_F(FlowStatusTest, JsonArraySevenHoursWestWithoutLineBreak) {
  nimb_.SetFlows({{"default", "b"}, {"default", "a<1>"}, {"default", "a"}});
  auto r = Run({"flow", "status", "--json"}, "XYZ7");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"name":"a","status":"SUCCEEDED","startTime":"2020-09-13T05:26:40-07:00"},)"
                   R"({"name":"a\u003c1\u003e","status":"NONE","startTime":"NONE"},)"
                   R"({"name":"b","status":"NONE","startTime":"NONE"}])");
  EXPECT_EQ(nimb_.Requests().front(), "GET /flowDefs");
}

TEST_F(FlowStatusTest, ProjectWithoutFlowsPrintsNothingOrNull) {
  nimb_.SetFlows({});
  auto plain = Run({"flow", "status"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "");
  auto json = Run({"flow", "status", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "null");
}

TEST_F(FlowStatusTest, TasksCondenseIntoOneStatusAndTheFirstStartTime) {
  struct Case {
    const char* tasks;
    const char* line;
  };
  const Case cases[] = {
      {R"([{"status":"RUNNING","startTime":1600000000123}])",
       "status: RUNNING, startTime: 2020-09-13T12:26:40Z"},
      {R"([{"status":"FAILED","startTime":0},{"status":"RUNNING","startTime":1600000000000}])",
       "status: FAILED, startTime: 1970-01-01T00:00:00Z"},
      {R"([{"status":"RUNNING","startTime":1000},{"status":"FAILED","startTime":5000}])",
       "status: RUNNING, startTime: 1970-01-01T00:00:01Z"},
      // Each task by its own state: an end other than success fails the run, a
      // state not ended (empty, missing, unknown) keeps it running.
      {R"([{"status":"FINISHED","startTime":2000},{"status":"KILLED"},{"status":"RUNNING"}])",
       "status: FAILED, startTime: 1970-01-01T00:00:02Z"},
      {R"([{"status":"LOST"}])", "status: FAILED, startTime: 1970-01-01T00:00:00Z"},
      {R"([{"Status":"failed","StartTime":-1500}])",
       "status: FAILED, startTime: 1969-12-31T23:59:59Z"},
      {R"([{"status":"SUCCEEDED"},{"status":"STAGING"},{"status":"FAILED"}])",
       "status: RUNNING, startTime: 1970-01-01T00:00:00Z"},
      {R"([{"status":"FINISHED"},{"status":""}])",
       "status: RUNNING, startTime: 1970-01-01T00:00:00Z"},
      {R"([{"status":"FINISHED"},{"id":"no status"}])",
       "status: RUNNING, startTime: 1970-01-01T00:00:00Z"},
      {R"([{"status":"FINISHED"},{"status":"succeeded"}])",
       "status: SUCCEEDED, startTime: 1970-01-01T00:00:00Z"},
      {"[]", "status: SUCCEEDED, startTime: 1970-01-01T00:00:00Z"},
      {"null", "status: SUCCEEDED, startTime: 1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    nimb_.SetTasks("run-a", {200, c.tasks});
    auto r = Run({"flow", "status", "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("(1), name: a, ") + c.line + "\n") << c.tasks;
  }
  // Seven hours west, an empty run starts at the epoch in local time.
  nimb_.SetTasks("run-a", {200, "[]"});
  EXPECT_EQ(Run({"flow", "status", "a"}, "XYZ7").out,
            "(1), name: a, status: SUCCEEDED, startTime: 1969-12-31T17:00:00-07:00\n");
}

TEST_F(FlowStatusTest, BadTasksEndTheCommandWithNothingPrinted) {
  struct Case {
    Answer tasks;
    const char* error;
  };
  const Case cases[] = {
      {{200, ""}, "unexpected end of JSON input"},
      {{200, "{}"}, "cannot unmarshal object into a list of tasks"},
      {{200, "[1]"}, "cannot unmarshal number into a task"},
      {{200, R"([{"status":7}])"}, "cannot unmarshal number into task field \"status\""},
      {{200, R"([{"startTime":"1600000000123"}])"}, "into task field \"startTime\""},
      {{200, R"([{"startTime":1.5}])"}, "into task field \"startTime\""},
      // The request's own error, not the decoding of an empty body.
      {{500, "[]"}, "GET returns non 200 status: 500 Internal Server Error"},
      {{404, ""}, "GET returns non 200 status: 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    nimb_.SetTasks("run-a", c.tasks);
    // The flow before it (b, no run) is not printed either.
    auto r = Run({"flow", "status", "b", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err.substr(0, r.err.find('\n')), StartsWith("Error: "));
    EXPECT_THAT(r.err.substr(0, r.err.find('\n')), HasSubstr(c.error));
  }
}

TEST_F(FlowStatusTest, LatestRunFailures) {
  // Client errors say "no run"; an error response of the client (401, 403), a server
  // error or a broken transfer is an error.
  nimb_.SetLatest(kDefaultB, {404, "not found"});
  nimb_.SetLatest(kDefaultC, {500, "run-c"});
  auto none = Run({"flow", "status", "b"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "(1), name: b, status: NONE, startTime: NONE\n");
  nimb_.SetLatest(kDefaultB, {403, "forbidden"});
  auto refused = Run({"flow", "status", "b"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, StartsWith("Error: GET returns non 200 status: 403 Forbidden"));

  ExpectFailure(Run({"flow", "status", "a", "c"}),
                "GET returns non 200 status: 500 Internal Server Error");
  EXPECT_THAT(nimb_.Requests(), Not(::testing::Contains("GET /flows/run-c/mesosTasks")));

  nimb_.SetLatest(kDefaultC, {200, "", true});
  auto broken = Run({"flow", "status", "a", "c"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_THAT(WithoutRetryWarnings(broken.err), StartsWith("Error: "));
  EXPECT_THAT(broken.err, Not(HasSubstr("NONE")));
}

TEST_F(FlowStatusTest, DebugTracesShowTheIdentifierButNeverTheToken) {
  env_.WriteStandardConfig(nimb_.url() + "/oauth2/default", nimb_.url(), "test-client-0123456789",
                           "s3cr3t-value", "debug");
  auto r = Run({"flow", "status", "a", "nightly"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("flow full path: u17/default/.flow/nightly"));
  EXPECT_THAT(r.err, HasSubstr("flow ID: " + kDefaultNightly));
  EXPECT_THAT(r.err, HasSubstr("flow run ID: [114 117 110 45 97]"));  // "run-a"
  EXPECT_THAT(r.err, HasSubstr("startTime: 1600000000123"));
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
  EXPECT_THAT(r.err, Not(HasSubstr("s3cr3t-value")));
}

// --- getrun ---------------------------------------------------------------------------

TEST_F(FlowTest, GetrunPrintsTheRunIdVerbatim) {
  struct Case {
    Answer latest;
    const char* out;
  };
  const Case cases[] = {
      {{200, "run-7"}, "run-7\n"},
      {{200, "run-7\n"}, "run-7\n\n"},
      {{200, ""}, "\n"},
      // Client errors mean the flow has no run.
      {{404, "not found"}, "\n"},
      {{409, "run-9"}, "\n"},
  };
  for (const Case& c : cases) {
    nimb_.SetLatest(kDefaultNightly, c.latest);
    auto r = Run({"--json", "flow", "getrun", "nightly"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.latest.status << " " << c.latest.body;
  }
  EXPECT_THAT(nimb_.Requests(),
              ElementsAre("GET /users/current", "GET /flowDefs/latest/" + kDefaultNightly,
                          "GET /users/current", "GET /flowDefs/latest/" + kDefaultNightly,
                          "GET /users/current", "GET /flowDefs/latest/" + kDefaultNightly,
                          "GET /users/current", "GET /flowDefs/latest/" + kDefaultNightly,
                          "GET /users/current", "GET /flowDefs/latest/" + kDefaultNightly));
}

TEST_F(FlowTest, GetrunAddressesTheChosenProject) {
  nimb_.SetLatest(kDefaultNightly, {200, "run-default"});
  nimb_.SetLatest(kSalesNightly, {200, "run-sales"});
  EXPECT_EQ(Run({"flow", "getrun", "-p", "sales", "nightly"}).out, "run-sales\n");
  EXPECT_EQ(Run({"flow", "getrun", "nightly"}).out, "run-default\n");
}

TEST_F(FlowTest, GetrunFailures) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flow", "getrun"}, {"flow", "getrun", "a", "b"}}) {
    ExpectFailure(Run(args), "must specify ONE flow name");
  }
  // The argument check comes first: not even a token was asked for.
  EXPECT_THAT(nimb_.Raw(), IsEmpty());

  nimb_.SetLatest(kDefaultNightly, {503, "run-1"});
  ExpectFailure(Run({"flow", "getrun", "nightly"}),
                "GET returns non 200 status: 503 Service Unavailable (after 4 attempts)");

  nimb_.SetLatest(kDefaultNightly, {200, "", true});
  auto broken = Run({"flow", "getrun", "nightly"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_THAT(WithoutRetryWarnings(broken.err), StartsWith("Error: "));

  nimb_.SetUser(200, R"({"id":42})");
  auto user = Run({"flow", "getrun", "nightly"});
  EXPECT_EQ(user.status, 1);
  EXPECT_EQ(user.out, "");
  EXPECT_EQ(nimb_.Requests().back(), "GET /users/current");
}

// --- start --wait -----------------------------------------------------------------

class FlowWaitTest : public FlowTest {
 protected:
  // Flow a has an old, finished run; starting it makes run-new.
  FlowWaitTest() {
    nimb_.SetLatest(kDefaultA, {200, "run-old"});
    nimb_.SetTasks("run-old", {200, R"([{"status":"SUCCEEDED","startTime":1000}])"});
    nimb_.NewRunOnStart(kDefaultA, "run-new");
  }
  testsupport::RunResult Wait(std::vector<std::string> args) {
    args.insert(args.begin(), {"flow", "start", "--wait", "--interval", "20ms"});
    return Run(args);
  }
  size_t Count(const std::string& request) const {
    const auto requests = nimb_.Requests();
    return std::count(requests.begin(), requests.end(), request);
  }
};

// Exit statuses of a wait: some run did not succeed, or the time-out passed first.
constexpr int kSomeFailed = 2;
constexpr int kTimedOut = 3;

const char* kEnded = R"([{"status":"SUCCEEDED","startTime":1600000000123},{"status":"FINISHED"}])";
const char* kRunning = R"([{"status":"RUNNING","startTime":1600000000123}])";

// The line a run's end writes on stderr (the time waited is not asserted).
std::string EndLine(const std::string& flow, const std::string& state) {
  return flow + ": " + state + " after [0-9]+(h[0-9]+)?(m[0-9]+)?s\n";
}

TEST_F(FlowWaitTest, FollowsTheNewRunUntilItSucceeds) {
  // Tasks not made yet, then running, then done.
  nimb_.SetTasks("run-new", {{200, "[]"}, {200, kRunning}, {200, kEnded}});
  auto r = Wait({"a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a started\n"
            "(1), name: a, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z\n");
  EXPECT_THAT(r.err, MatchesRegex("a: PENDING \\(run-new\\)\na: RUNNING \\(run-new\\)\n" +
                                  EndLine("a", "SUCCEEDED \\(run-new\\)")));
  // The latest run noted before the start; once the new run is known, only its tasks.
  const std::string latest = "GET /flowDefs/latest/" + kDefaultA;
  const std::string tasks = "GET /flows/run-new/mesosTasks";
  EXPECT_THAT(nimb_.Requests(), ElementsAre("GET /users/current", latest, "GET /users/current",
                                            "PUT /flowDefs/" + kDefaultA + "/start",
                                            "GET /users/current", latest, tasks, tasks, tasks));
}

// A run stopped while it is watched: its tasks end KILLED, which is no success.
// One stderr line per change of state, none for a poll that changes nothing.
TEST_F(FlowWaitTest, KilledRunIsNoSuccessAndEachChangeIsOneLine) {
  nimb_.SetTasks("run-new",
                 {{200, "[]"},
                  {200, "[]"},
                  {200, kRunning},
                  {200, R"([{"status":"SUCCEEDED","startTime":2000},{"status":"RUNNING"}])"},
                  {200, R"([{"status":"SUCCEEDED","startTime":2000},{"status":"killing"}])"},
                  {200, R"([{"status":"SUCCEEDED","startTime":2000},{"status":"killed"}])"}});
  auto r = Wait({"a"});
  EXPECT_EQ(r.status, kSomeFailed) << r.err;
  // The task that did not succeed is listed under the run, as the service names it.
  EXPECT_EQ(r.out,
            "a started\n(1), name: a, status: KILLED, startTime: 1970-01-01T00:00:02Z\n"
            "    task: , status: killed, job: \n");
  EXPECT_THAT(r.err, MatchesRegex("a: PENDING \\(run-new\\)\na: RUNNING \\(run-new\\)\n"
                                  "a: KILLING \\(run-new\\)\n" +
                                  EndLine("a", "KILLED \\(run-new\\)") +
                                  "Error: did not succeed: a \\(KILLED\\)\n.*"));
}

TEST_F(FlowWaitTest, FailedRunAndJsonReportWithTheRunFollowed) {
  nimb_.SetFlows({{"default", "a"}, {"default", "b"}});
  nimb_.NewRunOnStart(kDefaultB, "run-b");
  // A failed task while another still runs: the run has not ended yet.
  const Answer failed_running{200, R"([{"status":"FAILED","startTime":0},{"status":"RUNNING"}])"};
  nimb_.SetTasks("run-new", {{200, R"([{"status":"RUNNING","startTime":0}])"},
                             failed_running,
                             failed_running,
                             {200, R"([{"status":"FAILED","startTime":0},{"status":"LOST"}])"}});
  nimb_.SetTasks("run-b", {200, kEnded});
  auto r = Wait({"--json"});
  EXPECT_EQ(r.status, kSomeFailed) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error: did not succeed: a (FAILED)\n"));
  EXPECT_EQ(
      r.out,
      R"([{"name":"a","status":"FAILED","startTime":"1970-01-01T00:00:00Z","runId":"run-new","running":false,)"
      R"("failedTasks":[{"taskId":"","status":"FAILED","jobExpression":""},)"
      R"({"taskId":"","status":"LOST","jobExpression":""}]},)"
      R"({"name":"b","status":"SUCCEEDED","startTime":"2020-09-13T12:26:40Z","runId":"run-b",)"
      R"("running":false}])");
  EXPECT_EQ(Count("GET /flows/run-new/mesosTasks"), 4u);
}

// Failed polls of the runs (an error status, a body cut short) do not end the
// wait; each streak of them is told once.
TEST_F(FlowWaitTest, FailedPollsDoNotEndTheWait) {
  nimb_.SetTasks("run-new", {{200, kRunning},
                             {500, ""},
                             {200, "", true},
                             {500, ""},
                             {200, kRunning},
                             {200, "not json"},
                             {200, kEnded}});
  // Each failure reaches the wait as it is, without repeats below it.
  auto vars = Vars();
  vars["VEDOREZ_HTTP_RETRIES"] = "0";
  auto r = env_.Vedorez({"flow", "start", "--wait", "--interval", "20ms", "a"}, vars);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a started\n(1), name: a, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z\n");
  EXPECT_THAT(r.err, MatchesRegex("a: RUNNING \\(run-new\\)\n"
                                  "polling failed, still waiting: GET returns non 200 status: "
                                  "500 Internal Server Error\n"
                                  "polling failed, still waiting: [^\n]+\n" +
                                  EndLine("a", "SUCCEEDED \\(run-new\\)")));
}

// A start whose new run the service names late: the run from before is not
// taken for it while the grace lasts.
TEST_F(FlowWaitTest, NewRunNamedLateIsTheOneFollowed) {
  nimb_.NewRunOnStart(kDefaultA, "run-new", 2);
  nimb_.SetTasks("run-new", {200, kEnded});
  auto r = Wait({"a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, MatchesRegex("a: PENDING\n" + EndLine("a", "SUCCEEDED \\(run-new\\)")));
  // The old run's tasks are never asked for.
  EXPECT_EQ(Count("GET /flows/run-old/mesosTasks"), 0u);
}

// A start that made no new run (the flow was already running, or the service
// ignored it): past the grace, a run from before that is still going is
// followed, and said so once; one that has ended fails the flow, whatever
// its outcome was.
TEST_F(FlowWaitTest, AStartThatMadeNoNewRun) {
  struct Case {
    const char* name;
    std::vector<Answer> old_tasks;  // one per poll once the grace is over
    int status;
    std::string report;
    std::string err;
  };
  const std::string running = R"([{"status":"RUNNING","startTime":5000}])";
  const Case cases[] = {
      {"already running",
       {{200, running}, {200, running}, {200, R"([{"status":"FINISHED","startTime":5000}])"}},
       0,
       "(1), name: a, status: SUCCEEDED, startTime: 1970-01-01T00:00:05Z\n",
       "a: PENDING\na: already running as run-old; following that run\n"
       "a: RUNNING \\(run-old\\)\n" +
           EndLine("a", "SUCCEEDED \\(run-old\\)")},
      // Tasks not made yet: the run has not ended.
      {"no tasks yet",
       {{200, "[]"}, {200, R"([{"status":"KILLED","startTime":5000}])"}},
       kSomeFailed,
       "(1), name: a, status: KILLED, startTime: 1970-01-01T00:00:05Z\n"
       "    task: , status: KILLED, job: \n",
       "a: PENDING\na: already running as run-old; following that run\n"
       "a: PENDING \\(run-old\\)\n" +
           EndLine("a", "KILLED \\(run-old\\)") + "Error: did not succeed: a \\(KILLED\\)\n.*"},
      {"ended before",
       {{200, R"([{"status":"SUCCEEDED","startTime":5000}])"}},
       kSomeFailed,
       "(1), name: a, status: NONE, startTime: NONE\n",
       "a: PENDING\na: no new run after the start; the latest, run-old, had already ended\n"
       "Error: did not succeed: a \\(no new run\\)\n.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nimb_.SetLatest(kDefaultA, {200, "run-old"});
    nimb_.NewRunOnStart(kDefaultA, "run-old");
    nimb_.SetTasks("run-old", c.old_tasks);
    auto r = Wait({"a"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "a started\n" + c.report);
    EXPECT_THAT(r.err, MatchesRegex(c.err));
  }
  EXPECT_EQ(Count("GET /flows/run-new/mesosTasks"), 0u);
  // A flow that had no run and still has none after the start.
  nimb_.SetLatest(kDefaultB, {404, ""});
  auto r = Run({"flow", "start", "--wait", "--interval", "20ms", "--json", "b"});
  EXPECT_EQ(r.status, kSomeFailed) << r.err;
  EXPECT_EQ(r.out,
            R"([{"name":"b","status":"NONE","startTime":"NONE","runId":"","running":false}])");
  EXPECT_THAT(r.err, StartsWith("b: PENDING\nb: no run after the start\n"
                                "Error: did not succeed: b (no run)\n"));
}

// At the time-out every flow's report is still printed: the last state seen of
// those still going, UNKNOWN when no poll of it succeeded.
TEST_F(FlowWaitTest, TimeOutStillReportsEveryFlow) {
  nimb_.SetTasks("run-new", {200, "[]"});  // the tasks of a's run never come
  nimb_.SetLatest(kDefaultB, {404, ""});
  nimb_.NewRunOnStart(kDefaultB, "run-b");
  nimb_.SetTasks("run-b", {200, R"([{"status":"RUNNING","startTime":0}])"});
  nimb_.SetLatest(kDefaultC, {404, ""});
  nimb_.NewRunOnStart(kDefaultC, "run-c");
  nimb_.SetTasks("run-c", {200, kEnded});
  nimb_.SetLatest(kDefaultX, {404, ""});
  nimb_.NewRunOnStart(kDefaultX, "run-x");
  nimb_.SetTasks("run-x", {503, ""});
  const std::vector<std::string> flows = {"--timeout", "1s", "a", "b", "c", "x"};
  {
    auto r = Wait(flows);
    EXPECT_EQ(r.status, kTimedOut) << r.err;
    EXPECT_EQ(r.out,
              "a started\nb started\nc started\nx started\n"
              "(1), name: a, status: PENDING, startTime: NONE\n"
              "(2), name: b, status: RUNNING, startTime: 1970-01-01T00:00:00Z\n"
              "(3), name: c, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z\n"
              "(4), name: x, status: UNKNOWN, startTime: NONE\n");
    // One streak of failures however many rounds it lasts.
    EXPECT_THAT(
        r.err,
        MatchesRegex(
            "a: PENDING \\(run-new\\)\nb: RUNNING \\(run-b\\)\n" +
            EndLine("c", "SUCCEEDED \\(run-c\\)") +
            "polling failed, still waiting: GET returns non 200 status: "
            "503 Service Unavailable( \\(after [0-9] attempts\\))?\n"
            "Error: timed out waiting for a, b, x; to stop them: vedorez flow stop -p default a b "
            "x\n.*"));
  }
  nimb_.SetLatest(kDefaultA, {200, "run-old"});
  nimb_.SetLatest(kDefaultB, {404, ""});
  nimb_.SetLatest(kDefaultC, {404, ""});
  nimb_.SetLatest(kDefaultX, {404, ""});
  std::vector<std::string> json = flows;
  json.insert(json.begin(), "--json");
  auto r = Wait(json);
  EXPECT_EQ(r.status, kTimedOut) << r.err;
  EXPECT_EQ(
      r.out,
      R"([{"name":"a","status":"PENDING","startTime":"NONE","runId":"run-new","running":true},)"
      R"({"name":"b","status":"RUNNING","startTime":"1970-01-01T00:00:00Z","runId":"run-b",)"
      R"("running":true},)"
      R"({"name":"c","status":"SUCCEEDED","startTime":"2020-09-13T12:26:40Z","runId":"run-c",)"
      R"("running":false},)"
      R"({"name":"x","status":"UNKNOWN","startTime":"NONE","runId":"","running":true}])");
  EXPECT_THAT(r.err,
              HasSubstr("Error: timed out waiting for a, b, x; to stop them: vedorez flow stop "
                        "-p default a b x\n"));
}

// Waiting for nothing is an error, not a success; nothing is started.
TEST_F(FlowWaitTest, NoFlowToStartFails) {
  nimb_.SetFlows({{"sales", "nightly"}});
  ExpectFailure(Run({"flow", "start", "--wait", "-p", "slaes"}),
                "no flows to start in project slaes");
  ExpectFailure(Run({"flow", "start", "--wait"}), "no flows to start in project default");
  EXPECT_THAT(nimb_.Requests(), ElementsAre("GET /flowDefs", "GET /flowDefs"));
}

// Ctrl-C and SIGTERM (a cancelled CI job) stop the wait, not the runs: the
// report of every flow so far, the runs that go on and the command that would
// stop them, nothing left in TMPDIR.
TEST_F(FlowWaitTest, SignalsStopWaitingAndLeaveTheRunsAlone) {
  nimb_.SetFlows({{"sales", "nightly"}, {"sales", "weekly"}});
  nimb_.NewRunOnStart(kSalesNightly, "run-7");
  nimb_.SetTasks("run-7", {200, R"([{"status":"RUNNING","startTime":0}])"});
  nimb_.NewRunOnStart(kSalesWeekly, "run-8");
  nimb_.SetTasks("run-8", {200, "[]"});
  auto asked = [this] {
    const auto requests = nimb_.Requests();
    return std::count(requests.begin(), requests.end(), "GET /flows/run-7/mesosTasks");
  };
  struct Case {
    int signal;
    int status;
    std::string stopped;
  };
  for (const Case& c :
       {Case{SIGINT, 130, "stopped waiting"}, Case{SIGTERM, 143, "stopped waiting on SIGTERM"}}) {
    SCOPED_TRACE(c.stopped);
    // Neither flow had a run before.
    nimb_.SetLatest(kSalesNightly, {404, ""});
    nimb_.SetLatest(kSalesWeekly, {404, ""});
    // Sent once it is waiting and has seen the new runs: it has asked for
    // the new run's tasks a second time (a poll cut short by the signal adds
    // nothing to the report).
    const auto before = asked();
    auto r = Signalled(
        {"flow", "start", "-p", "sales", "--wait", "--interval", "1s", "--timeout", "50s",
         "nightly", "weekly", "it's late"},
        [&] { return asked() > before + 1; }, c.signal);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out,
              "nightly started\nweekly started\nit's late started\n"
              "(1), name: nightly, status: RUNNING, startTime: 1970-01-01T00:00:00Z\n"
              "(2), name: weekly, status: PENDING, startTime: NONE\n"
              "(3), name: it's late, status: PENDING, startTime: NONE\n");
    // The command is one that a shell reads back as it was meant.
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.stopped +
                                 "; these keep running: nightly (run-7), weekly (run-8), it's "
                                 "late; to stop them: vedorez flow stop -p sales nightly weekly "
                                 "'it'\\''s late'\n"));
    EXPECT_THAT(env_.TmpLeft(), IsEmpty());
  }
  EXPECT_THAT(nimb_.Requests(), Not(::testing::Contains(::testing::HasSubstr("/stop"))));
}

// --- wait ----------------------------------------------------------------------

// `flow wait` follows the latest runs as they are, starting nothing: the same
// lines, report and exit statuses as a start's wait.
TEST_F(FlowWaitTest, WaitFollowsTheLatestRunsWithoutStarting) {
  nimb_.SetFlows({{"default", "a"}, {"default", "b"}});
  nimb_.SetLatest(kDefaultA, {200, "run-a"});
  nimb_.SetTasks("run-a", {{200, kRunning}, {200, kEnded}});
  nimb_.SetLatest(kDefaultB, {200, "run-b"});
  nimb_.SetTasks("run-b", {200, R"([{"status":"FINISHED","startTime":0},{"status":"KILLED"}])"});
  auto r = Run({"flow", "wait", "--interval", "20ms", "--json"});
  EXPECT_EQ(r.status, kSomeFailed) << r.err;
  EXPECT_EQ(
      r.out,
      R"([{"name":"a","status":"SUCCEEDED","startTime":"2020-09-13T12:26:40Z","runId":"run-a",)"
      R"("running":false},)"
      R"({"name":"b","status":"KILLED","startTime":"1970-01-01T00:00:00Z","runId":"run-b",)"
      R"("running":false,"failedTasks":[{"taskId":"","status":"KILLED","jobExpression":""}]}])");
  EXPECT_THAT(r.err, MatchesRegex("a: RUNNING \\(run-a\\)\n" + EndLine("b", "KILLED \\(run-b\\)") +
                                  EndLine("a", "SUCCEEDED \\(run-a\\)") +
                                  "Error: did not succeed: b \\(KILLED\\)\n.*"));
  EXPECT_THAT(nimb_.Requests(), Not(::testing::Contains(::testing::HasSubstr("PUT "))));
  // Only the tasks of the runs once they are known.
  EXPECT_EQ(Count("GET /flowDefs/latest/" + kDefaultA), 1u);

  auto one = Run({"flow", "wait", "--interval", "20ms", "a"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "(1), name: a, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z\n");
}

TEST_F(FlowWaitTest, WaitForAFlowWithoutARunOrForNothingFails) {
  nimb_.SetLatest(kDefaultB, {404, ""});
  nimb_.SetLatest(kDefaultC, {404, ""});
  ExpectFailure(Run({"flow", "wait", "a", "b", "c"}), "no run to wait for: b, c");
  nimb_.SetFlows({{"sales", "nightly"}});
  ExpectFailure(Run({"flow", "wait", "-p", "slaes"}), "no flows to wait for in project slaes");
  EXPECT_THAT(nimb_.Requests(), Not(::testing::Contains(::testing::HasSubstr("mesosTasks"))));
}

TEST_F(FlowWaitTest, WaitTimesOutOrIsStoppedLikeAStartsWait) {
  nimb_.SetTasks("run-old", {200, kRunning});
  auto timed_out = Run({"flow", "wait", "--interval", "20ms", "--timeout", "100ms", "a"});
  EXPECT_EQ(timed_out.status, kTimedOut) << timed_out.err;
  EXPECT_EQ(timed_out.out, "(1), name: a, status: RUNNING, startTime: 2020-09-13T12:26:40Z\n");
  EXPECT_THAT(
      timed_out.err,
      MatchesRegex("a: RUNNING \\(run-old\\)\nError: timed out waiting for a; to stop them: "
                   "vedorez flow stop -p default a\n.*"));

  const size_t looked = Count("GET /flows/run-old/mesosTasks");
  auto stopped = Signalled(
      {"flow", "wait", "--interval", "20ms", "a"},
      [&] { return Count("GET /flows/run-old/mesosTasks") >= looked + 2; }, SIGTERM);
  EXPECT_EQ(stopped.status, 143) << stopped.err;
  EXPECT_EQ(stopped.out, "(1), name: a, status: RUNNING, startTime: 2020-09-13T12:26:40Z\n");
  EXPECT_THAT(stopped.err, HasSubstr("Error: stopped waiting on SIGTERM; these keep running: a "
                                     "(run-old); to stop them: vedorez flow stop -p default a\n"));
}

// --- the whole command ------------------------------------------------------

const Answer kStall{200, "", false, true};

// --timeout counts from the command's start and bounds every request: one
// that never answers, wherever it comes, ends the command about a second
// after the time-out with exit 3 and the report of the runs started so far.
TEST_F(FlowWaitTest, TheTimeOutBoundsEveryRequestFromTheFirst) {
  struct Case {
    std::string what;
    std::function<void()> stall;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string a_started = "a started\n(1), name: a, status: UNKNOWN, startTime: NONE\n";
  const Case cases[] = {
      {"the flow list", [&] { nimb_.SetFlowDefs(kStall); }, {"flow", "start", "--wait"}, ""},
      {"the user look-up",
       [&] { nimb_.SetUser(kStall); },
       {"flow", "wait", "a"},
       "(1), name: a, status: UNKNOWN, startTime: NONE\n"},
      {"the latest run before a start",
       [&] { nimb_.SetLatest(kDefaultB, kStall); },
       {"flow", "start", "--wait", "a", "b"},
       a_started},
      {"a start",
       [&] { nimb_.SetControl(kDefaultB, "start", kStall); },
       {"flow", "start", "--wait", "a", "b"},
       a_started},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nimb_.SetFlows({{"default", "a"}});
    nimb_.SetUser(200, R"({"id":"u17","roles":["user"]})");
    nimb_.SetLatest(kDefaultA, {200, "run-old"});
    nimb_.SetLatest(kDefaultB, {404, ""});
    nimb_.SetControl(kDefaultB, "start", {200, ""});
    c.stall();
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 2, {"--interval", "20ms", "--timeout", "1s"});
    const auto began = std::chrono::steady_clock::now();
    auto r = Run(args);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.status, kTimedOut) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, HasSubstr("Error: timed out waiting for "));
    EXPECT_LT(took, std::chrono::seconds(10));  // one more stalled request would be 30 s
  }
}

// A failed poll before the wait is tried again at the next interval, as one
// during it; a refused login is not, and ends the command at once.
TEST_F(FlowWaitTest, AFailedPollBeforeTheWaitIsTriedAgain) {
  nimb_.SetUser(503, "");
  std::thread mend([this] {
    for (int i = 0; i < 400 && Count("GET /users/current") < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    nimb_.SetUser(200, R"({"id":"u17","roles":["user"]})");
  });
  auto vars = Vars();
  vars["VEDOREZ_HTTP_RETRIES"] = "0";
  auto r = env_.Vedorez({"flow", "wait", "--interval", "20ms", "--timeout", "20s", "a"}, vars);
  mend.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(1), name: a, status: SUCCEEDED, startTime: 1970-01-01T00:00:01Z\n");
  EXPECT_THAT(r.err, HasSubstr("looking up the latest runs failed, trying again: GET returns non "
                               "200 status: 503 Service Unavailable\n"));

  nimb_.SetUser(403, "");
  const size_t asked = Count("GET /users/current");
  ExpectFailure(env_.Vedorez({"flow", "wait", "--interval", "20ms", "a"}, vars),
                "GET returns non 200 status: 403 Forbidden");
  EXPECT_EQ(Count("GET /users/current"), asked + 1);
}

// After the first start, an error on a later start or a signal still reports
// the runs started (as JSON too) and how to stop them; a failed start names
// its flow.
TEST_F(FlowWaitTest, EveryStartedRunIsReportedWhateverEndsTheCommand) {
  nimb_.SetControl(kDefaultX, "start", {404, "flow 21d43af2 not found"});
  auto failed = Run({"--json", "flow", "start", "--wait", "--interval", "20ms", "a", "x", "b"});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_EQ(failed.out,
            R"([{"name":"a","status":"UNKNOWN","startTime":"NONE","runId":"","running":true}])");
  EXPECT_THAT(failed.err, StartsWith("Error: start x: PUT returns non 200 status: 404 Not Found"));
  EXPECT_THAT(failed.err, HasSubstr("; these keep running: a; to stop them: vedorez flow stop -p "
                                    "default a\n"));
  EXPECT_EQ(Count("PUT /flowDefs/" + kDefaultB + "/start"), 0u);

  nimb_.SetControl(kDefaultX, "start", kStall);
  const std::string put_x = "PUT /flowDefs/" + kDefaultX + "/start";
  auto stopped = Signalled(
      {"flow", "start", "--wait", "--interval", "20ms", "a", "x"},
      [&] { return Count(put_x) >= 2; }, SIGTERM);
  EXPECT_EQ(stopped.status, 143) << stopped.err;
  EXPECT_EQ(stopped.out, "a started\n(1), name: a, status: UNKNOWN, startTime: NONE\n");
  EXPECT_THAT(stopped.err, HasSubstr("Error: stopped waiting on SIGTERM; these keep running: a; "
                                     "to stop them: vedorez flow stop -p default a\n"));
}

// The command printed to stop the runs names the configuration file and the
// context when they were chosen by flag or variable, so that run as printed
// it acts on the same cluster.
TEST_F(FlowWaitTest, TheStopHintNamesTheClusterOfTheRun) {
  nimb_.SetTasks("run-old", {200, kRunning});
  const std::string named = env_.work() + "/my conf.yml";
  {
    std::ifstream in(env_.home() + "/.nimb/vedorez.yml");
    std::ofstream(named) << in.rdbuf();
  }
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> vars;
    std::string prefix;
  };
  const std::string quoted = "'" + named + "'";
  const Case cases[] = {
      {{}, {}, "vedorez"},
      {{"--context", "default"}, {}, "vedorez --context default"},
      {{}, {{"VEDOREZ_CONTEXT", "Default"}}, "vedorez --context default"},
      {{"--config", named}, {}, "vedorez --config " + quoted},
      {{}, {{"VEDOREZ_CONFIG", named}}, "vedorez --config " + quoted},
      {{"-c", named, "--context=default"}, {}, "vedorez --config " + quoted + " --context default"},
  };
  std::string last;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"flow", "wait", "--interval", "20ms", "--timeout", "200ms", "a"});
    auto vars = Vars();
    vars.insert(c.vars.begin(), c.vars.end());
    auto r = env_.Vedorez(args, vars);
    EXPECT_EQ(r.status, kTimedOut) << r.err;
    last = c.prefix + " flow stop -p default a";
    EXPECT_THAT(r.err, HasSubstr("; to stop them: " + last + "\n"));
  }
  // Run as printed, by a shell, away from the home's configuration.
  const std::string bin = testsupport::VedorezBin();
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.env["HOME"] = env_.work();
  options.env["PATH"] = bin.substr(0, bin.rfind('/')) + ":" + options.env["PATH"];
  options.cwd = env_.work();
  auto stop = testsupport::Run("/bin/sh", {"-c", last}, options);
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "a stopped\n");
  EXPECT_EQ(Count("PUT /flowDefs/" + kDefaultA + "/stop"), 1u);
}

// A report that cannot be written fails the run with 1, whatever the runs did.
TEST_F(FlowWaitTest, AReportThatCannotBeWrittenExitsWith1) {
  nimb_.SetTasks("run-old", {200, R"([{"status":"KILLED","startTime":0}])"});
  testsupport::RunOptions options;
  options.env = env_.Env();
  for (const auto& [name, value] : Vars()) options.env[name] = value;
  options.cwd = env_.work();
  auto r = testsupport::Run("/bin/sh",
                            {"-c", "exec \"$0\" \"$@\" > /dev/full", testsupport::VedorezBin(),
                             "flow", "wait", "--interval", "20ms", "a"},
                            options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error: did not succeed: a (KILLED)\n"));
  EXPECT_THAT(r.err, HasSubstr("Error: write standard output: no space left on device\n"));
}

// --timeout and --interval cannot be misused silently: each mistake is a
// usage error, before any request.
TEST_F(FlowTest, PacingFlagsThatCannotBeMisused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string unit = ": use a unit, such as 30s, 5m or 1h";
  const Case cases[] = {
      {{"start", "--timeout", "1m", "a"}, "--timeout can only be used with --wait"},
      {{"start", "--interval", "5s", "a"}, "--interval can only be used with --wait"},
      {{"status", "--interval", "5s", "a"}, "--interval can only be used with --watch"},
      {{"start", "--wait", "--timeout", "30", "a"}, "invalid duration \"30\"" + unit},
      {{"wait", "--interval", "5", "a"}, "invalid duration \"5\"" + unit},
      {{"start", "--wait", "--timeout", "soon", "a"}, "invalid duration \"soon\""},
      {{"start", "--wait", "--timeout", "0", "a"}, "--timeout must be longer than zero"},
      {{"wait", "--timeout", "0s", "a"}, "--timeout must be longer than zero"},
      {{"start", "--wait", "--interval", "100ms", "a"}, "--interval must be at least 1s"},
      {{"status", "--watch", "--interval", "0s", "a"}, "--interval must be at least 1s"},
      {{"wait", "--interval", "999ms", "a"}, "--interval must be at least 1s"},
      // Past 30 days a duration would overflow a clock.
      {{"start", "--wait", "--timeout", "2562047h", "a"},
       "invalid duration \"2562047h\": at most 720h (30 days)"},
      {{"status", "--watch", "--interval", "2562047h", "a"},
       "invalid duration \"2562047h\": at most 720h (30 days)"},
      {{"wait", "--timeout", "721h", "a"}, "invalid duration \"721h\": at most 720h (30 days)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "flow");
    SCOPED_TRACE(::testing::PrintToString(args));
    // Without the tests' own shortest interval.
    auto r = env_.Vedorez(args, {{"TZ", "UTC0"}});
    ExpectFailure(r, c.error);
    EXPECT_THAT(r.err, HasSubstr("Usage:"));
  }
  EXPECT_THAT(nimb_.Raw(), IsEmpty());
}

// --- status --watch ------------------------------------------------------------

class FlowWatchTest : public FlowTest {
 protected:
  // Flow a runs for two polls, then has succeeded; flow b has no run.
  FlowWatchTest() {
    nimb_.SetLatest(kDefaultA, {200, "run-a"});
    nimb_.SetTasks("run-a", {{200, R"([{"status":"RUNNING","startTime":0}])"},
                             {200, R"([{"status":"RUNNING","startTime":0}])"},
                             {200, kEnded}});
    nimb_.SetLatest(kDefaultB, {404, ""});
  }
  // Ctrl-C once the service has been asked for run-a's tasks `polls` times.
  std::function<bool()> AfterPolls(size_t looks) {
    return [this, looks] {
      size_t n = 0;
      for (const std::string& r : nimb_.Requests()) n += r == "GET /flows/run-a/mesosTasks";
      return n >= looks;
    };
  }
  static std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = text.find(end, at)) != std::string::npos;
         at = next + end.size()) {
      lines.push_back(text.substr(at, next - at));
    }
    return lines;
  }
};

TEST_F(FlowWatchTest, PipeGetsALinePerChangeAndCtrlCEndsWithZero) {
  auto r = env_.VedorezInterrupted({"flow", "status", "--watch", "--interval", "20ms", "a", "b"},
                                   AfterPolls(5), Vars());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each line: the time of the poll, then the status line of one flow.
  std::vector<std::string> changes;
  for (const std::string& line : Lines(r.out)) {
    EXPECT_THAT(line, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z .*"));
    changes.push_back(line.substr(21));
  }
  EXPECT_THAT(changes, ElementsAre("name: a, status: RUNNING, startTime: 1970-01-01T00:00:00Z",
                                   "name: b, status: NONE, startTime: NONE",
                                   "name: a, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z"));
}

TEST_F(FlowWatchTest, JsonWritesAnArrayALinePerPoll) {
  auto r = env_.VedorezInterrupted(
      {"flow", "status", "--watch", "--json", "--interval", "20ms", "a"}, AfterPolls(5), Vars());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string running =
      R"([{"name":"a","status":"RUNNING","startTime":"1970-01-01T00:00:00Z"}])";
  const std::string ended =
      R"([{"name":"a","status":"SUCCEEDED","startTime":"2020-09-13T12:26:40Z"}])";
  std::vector<std::string> polls = Lines(r.out);
  ASSERT_GE(polls.size(), 4u) << r.out;  // the fifth poll may be cut short by Ctrl-C
  EXPECT_EQ(polls[0], running);
  EXPECT_EQ(polls[1], running);
  for (size_t i = 2; i < polls.size(); ++i) EXPECT_EQ(polls[i], ended) << i;
}

TEST_F(FlowWatchTest, TerminalGetsOneTableRedrawnInPlace) {
  testsupport::RunOptions options;
  options.env = env_.Env();
  for (const auto& [name, value] : Vars()) options.env[name] = value;
  options.cwd = env_.work();
  options.interrupt_when = AfterPolls(4);
  auto r = testsupport::RunOnTerminal(testsupport::VedorezBin(),
                                      {"flow", "status", "--watch", "--interval", "20ms", "a", "b"},
                                      options, testsupport::TerminalOn::Stdout);
  EXPECT_EQ(r.status, 0) << r.err;
  // Each table: the heading, the column names and a row per flow, four rows
  // in all; the next table goes back up four rows and erases them first.
  const std::string redraw = "\r\x1b[4A\x1b[J";
  std::vector<std::string> tables = Lines(r.out + redraw, redraw);
  ASSERT_GE(tables.size(), 3u) << r.out;
  for (const std::string& table : tables) {
    std::vector<std::string> rows = Lines(table, "\r\n");
    ASSERT_EQ(rows.size(), 4u) << table;
    EXPECT_THAT(rows[0], ::testing::MatchesRegex(
                             "Every 20ms, last look [0-9-]{10}T[0-9:]{8}Z \\(Ctrl-C ends\\)"));
    EXPECT_EQ(rows[1], "FLOW  STATUS     START TIME");
    EXPECT_THAT(rows[2], ::testing::AnyOf("a     RUNNING    1970-01-01T00:00:00Z",
                                          "a     SUCCEEDED  2020-09-13T12:26:40Z"));
    EXPECT_EQ(rows[3], "b     NONE       NONE");
  }
  EXPECT_THAT(tables.front(), HasSubstr("RUNNING"));
  EXPECT_THAT(tables.back(), HasSubstr("SUCCEEDED"));
}

// On a terminal, what the logger says during a poll (a repeat's warning) is
// told under the table, never written across it.
TEST_F(FlowWatchTest, WarningsStayUnderTheTableOnATerminal) {
  nimb_.SetTasks("run-a", {{200, R"([{"status":"RUNNING","startTime":0}])"},
                           {503, "", false, false, "1"},
                           {200, kEnded}});
  testsupport::RunOptions options;
  options.env = env_.Env();
  for (const auto& [name, value] : Vars()) options.env[name] = value;
  options.cwd = env_.work();
  options.interrupt_when = AfterPolls(5);  // the repeat is a request too
  auto r = testsupport::RunOnTerminal(testsupport::VedorezBin(),
                                      {"flow", "status", "--watch", "--interval", "20ms", "a", "b"},
                                      options, testsupport::TerminalOn::Stdout);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("retrying")));
  // The table of that poll has a row more (two, wrapped), which the next
  // redraw takes back.
  const std::string note =
      "a     SUCCEEDED  2020-09-13T12:26:40Z\r\nb     NONE       NONE\r\n"
      "1 warning during the look: retrying GET ";
  const size_t at = r.out.find(note);
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t redraw = r.out.find("\r\x1b[", at);
  ASSERT_NE(redraw, std::string::npos) << r.out;
  EXPECT_GE(std::stoi(r.out.substr(redraw + 3)), 5) << r.out.substr(redraw);
}

TEST_F(FlowWatchTest, AFailedFirstPollEndsTheWatch) {
  nimb_.SetUser(500, "");
  ExpectFailure(Run({"flow", "status", "--watch", "--interval", "20ms", "a"}),
                "GET returns non 200 status: 500 Internal Server Error");
}

// Results that cannot be written end the watch at the first poll, failing.
TEST_F(FlowWatchTest, OutputThatCannotBeWrittenEndsTheWatch) {
  testsupport::RunOptions options;
  options.env = env_.Env();
  for (const auto& [name, value] : Vars()) options.env[name] = value;
  options.cwd = env_.work();
  options.timeout_seconds = 30;
  auto r = testsupport::Run("/bin/sh",
                            {"-c", "exec \"$0\" \"$@\" > /dev/full", testsupport::VedorezBin(),
                             "flow", "status", "--watch", "--interval", "20ms", "a"},
                            options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Error: write standard output: no space left on device\n"));
  size_t looks = 0;
  for (const std::string& request : nimb_.Requests())
    looks += request == "GET /flows/run-a/mesosTasks";
  EXPECT_EQ(looks, 1u);
}

// SIGTERM (a cancelled CI job) ends a watch as Ctrl-C does, but with 143.
TEST_F(FlowWatchTest, SigtermEndsTheWatchWith143) {
  auto r =
      Signalled({"flow", "status", "--watch", "--interval", "20ms", "a"}, AfterPolls(2), SIGTERM);
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_THAT(r.out, HasSubstr(" name: a, status: RUNNING, startTime: 1970-01-01T00:00:00Z\n"));
  EXPECT_THAT(r.err, StartsWith("Error: stopped watching on SIGTERM\n"));
}

TEST_F(FlowWatchTest, LaterFailedPollsAreToldOnceAndTheWatchGoesOn) {
  nimb_.SetTasks(
      "run-a",
      {{200, R"([{"status":"RUNNING","startTime":0}])"}, {404, ""}, {404, ""}, {200, kEnded}});
  auto r = env_.VedorezInterrupted({"flow", "status", "--watch", "--interval", "20ms", "a"},
                                   AfterPolls(6), Vars());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "look failed, still watching: GET returns non 200 status: 404 Not Found\n");
  std::vector<std::string> changes;
  for (const std::string& line : Lines(r.out)) changes.push_back(line.substr(21));
  EXPECT_THAT(changes, ElementsAre("name: a, status: RUNNING, startTime: 1970-01-01T00:00:00Z",
                                   "name: a, status: SUCCEEDED, startTime: 2020-09-13T12:26:40Z"));
}

}  // namespace
