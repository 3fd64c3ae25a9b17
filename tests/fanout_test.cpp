// End-to-end runs of `flow status` over many flows, whose latest runs and
// tasks are asked for many at once (VEDOREZ_HTTP_PARALLEL): a loopback
// service counts the requests in flight, fails chosen flows, repeats
// answers with 503 and refuses a token in the middle of the batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::RunResult;

constexpr char kUser[] = "u17";
constexpr char kProject[] = "p";
constexpr int kFlows = 24;

std::string FlowName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%02d", i);
  return name;
}

// The flow identifier: the first 32 hex digits of the SHA-1 of the flow path.
std::string FlowID(const std::string& flow) {
  const std::string path = std::string(kUser) + "/" + kProject + "/.flow/" + flow;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(path.data(), path.size(), digest, &size, EVP_sha1(), nullptr);
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xf]);
  }
  return hex.substr(0, 32);
}

// Flow i: every third has no run (404); the others run, RUNNING or done.
std::string TasksOf(int i) {
  return i % 3 == 1 ? R"([{"status":"RUNNING","startTime":1600000000123}])"
                    : R"([{"status":"FINISHED","startTime":1600000060000},{"status":"SUCCEEDED"}])";
}

// The report of flows 1 to `flows`, listed by name as the command lists them.
std::string ExpectedPlain(int flows = kFlows) {
  std::vector<int> by_name(flows);
  std::iota(by_name.begin(), by_name.end(), 1);
  std::sort(by_name.begin(), by_name.end(), [](int a, int b) { return FlowName(a) < FlowName(b); });
  std::string out;
  for (size_t n = 0; n < by_name.size(); ++n) {
    const int i = by_name[n];
    std::string line = "(" + std::to_string(n + 1) + "), name: " + FlowName(i);
    if (i % 3 == 0) {
      line += ", status: NONE, startTime: NONE";
    } else if (i % 3 == 1) {
      line += ", status: RUNNING, startTime: 2020-09-13T12:26:40Z";
    } else {
      line += ", status: SUCCEEDED, startTime: 2020-09-13T12:27:40Z";
    }
    out += line + "\n";
  }
  return out;
}

// A special answer for one request, by URL path.
struct Scripted {
  int status = 200;
  std::string body;
  int delay_ms = 0;
  int failures_first = 0;  // answered 503 this many times before the answer
};

// The service, on a server with enough workers to show more requests in
// flight than any limit under test. Each service request takes a while, so
// that requests sent at once overlap.
class CountingNimb {
 public:
  explicit CountingNimb(int flows = kFlows) {
    server_.server().new_task_queue = [] { return new httplib::ThreadPool(40); };
    testsupport::AddTokenEndpoint(
        server_,
        testsupport::TokenGrant().Tokens(testsupport::NumberedToken).Type("").CountIn(issued_));
    server_.Get("/api/users/current", Counted([](const httplib::Request&, httplib::Response& res) {
                  res.set_content(std::string("{\"id\":\"") + kUser + "\"}", "application/json");
                }));
    server_.Get("/api/flowDefs", Counted([flows](const httplib::Request&, httplib::Response& res) {
                  std::string body = "{\"flows\":[";
                  for (int i = flows; i >= 1; --i) {
                    body += std::string(i == flows ? "" : ",") + "{\"name\":\"" + kUser + "/" +
                            kProject + "/.flow/" + FlowName(i) + "\"}";
                  }
                  res.set_content(body + "]}", "application/json");
                }));
    server_.Get(R"(/api/flowDefs/latest/([0-9a-f]+))",
                Counted([this](const httplib::Request& req, httplib::Response& res) {
                  auto flow = by_id_.find(req.matches[1]);
                  if (flow == by_id_.end() || flow->second % 3 == 0) {
                    res.status = 404;
                    return;
                  }
                  res.set_content("run-" + std::string(req.matches[1]), "text/plain");
                }));
    server_.Get(R"(/api/flows/run-([0-9a-f]+)/mesosTasks)",
                Counted([this](const httplib::Request& req, httplib::Response& res) {
                  res.set_content(TasksOf(by_id_.at(req.matches[1])), "application/json");
                }));
    for (int i = 1; i <= flows; ++i) by_id_[FlowID(FlowName(i))] = i;
    server_.Start();
  }

  // Sets the answer of `path` (under /api) for the next runs.
  void Script(const std::string& path, Scripted answer) {
    std::lock_guard<std::mutex> lock(mu_);
    scripted_[path] = answer;
  }
  // Tokens refused (401) on latest-run requests.
  void RefuseOnLatestRuns(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu_);
    refused_ = "Bearer " + token;
  }
  // Every token refused on latest-run requests once `answered` were answered.
  void RefuseEveryTokenOnLatestRuns(int answered) {
    std::lock_guard<std::mutex> lock(mu_);
    refuse_every_after_ = answered;
    latest_answered_ = 0;
  }

  std::string url() const { return server_.url(); }
  int max_in_flight() const { return max_in_flight_; }
  int issued() const { return issued_; }
  void ResetCounts() {
    max_in_flight_ = 0;
    refusals_ = 0;
  }
  int refusals() const { return refusals_; }

 private:
  using Handler = testsupport::LoopbackServer::Handler;

  Handler Counted(Handler inner) {
    return [this, inner](const httplib::Request& req, httplib::Response& res) {
      int now = ++in_flight_;
      int seen = max_in_flight_;
      while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
      }
      Scripted special;
      bool scripted = false;
      bool refuse = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = scripted_.find(req.path);
        if (it != scripted_.end()) {
          scripted = true;
          if (it->second.failures_first > 0) {
            --it->second.failures_first;
            special.status = 503;
          } else {
            special = it->second;
          }
        }
        const bool latest = req.path.find("/flowDefs/latest/") != std::string::npos;
        refuse = latest && !refused_.empty() && req.get_header_value("Authorization") == refused_;
        if (latest && refuse_every_after_ >= 0 && latest_answered_++ >= refuse_every_after_) {
          refuse = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15 + special.delay_ms));
      if (refuse) {
        ++refusals_;
        res.status = 401;
      } else if (scripted) {
        res.status = special.status;
        if (!special.body.empty()) res.set_content(special.body, "application/json");
      } else {
        inner(req, res);
      }
      --in_flight_;
    };
  }

  testsupport::LoopbackServer server_;
  std::map<std::string, int> by_id_;  // flow identifier to flow number
  std::mutex mu_;
  std::map<std::string, Scripted> scripted_;
  std::string refused_;
  int refuse_every_after_ = -1;  // none
  int latest_answered_ = 0;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::atomic<int> issued_{0};
  std::atomic<int> refusals_{0};
};

class FanoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.WriteStandardConfig(nimb_.url() + "/oauth", nimb_.url() + "/api", "test-client-0123456789",
                             "s3cr3t-fanout", "debug");
  }
  RunResult Status(const std::string& parallel, const std::vector<std::string>& more = {},
                   std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"flow", "status", "-p", kProject};
    args.insert(args.end(), more.begin(), more.end());
    env["TZ"] = "UTC";
    if (!parallel.empty()) env["VEDOREZ_HTTP_PARALLEL"] = parallel;
    nimb_.ResetCounts();
    return env_.Vedorez(args, env);
  }

  CountingNimb nimb_;
  testsupport::CliEnv env_;
};

// The limit holds and is used: more than one request in flight when allowed,
// never more than the limit, exactly one with 1; the output is the same.
TEST_F(FanoutTest, RequestsInFlightStayWithinTheLimit) {
  struct Case {
    std::string parallel;
    int limit;
  };
  for (const Case& c : {Case{"", 8}, Case{"3", 3}, Case{"1", 1}, Case{"junk", 8}}) {
    SCOPED_TRACE("VEDOREZ_HTTP_PARALLEL=" + c.parallel);
    RunResult r = Status(c.parallel);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ExpectedPlain());
    EXPECT_LE(nimb_.max_in_flight(), c.limit);
    if (c.limit == 1) {
      EXPECT_EQ(nimb_.max_in_flight(), 1);
    } else {
      EXPECT_GT(nimb_.max_in_flight(), 1);
    }
  }
}

// Named flows (duplicates kept) and --json give what the sequential run gives.
TEST_F(FanoutTest, NamedFlowsAndJsonMatchTheSequentialRun) {
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{"f02", "f03", "f02", "nosuch", "f01"},
        std::vector<std::string>{"--json"}}) {
    RunResult sequential = Status("1", more);
    RunResult parallel = Status("", more);
    ASSERT_EQ(sequential.status, 0) << sequential.err;
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_EQ(parallel.out, sequential.out);
  }
  EXPECT_EQ(Status("", {"f02", "f03", "f02"}).out,
            "(1), name: f02, status: SUCCEEDED, startTime: 2020-09-13T12:27:40Z\n"
            "(2), name: f03, status: NONE, startTime: NONE\n"
            "(3), name: f02, status: SUCCEEDED, startTime: 2020-09-13T12:27:40Z\n");
}

// Several flows fail, the later one first: the error reported is that of the
// first failing flow in order, as one after another, and nothing is printed.
TEST_F(FanoutTest, FirstFailingFlowInOrderIsReported) {
  const std::string f05 = FlowID("f05"), f07 = FlowID("f07"), f12 = FlowID("f12");
  struct Case {
    std::string name;
    std::string path;  // the slow failure of the earlier flow
    Scripted answer;
    std::string want;
  };
  const Case cases[] = {
      {"tasks refused",
       "/api/flows/run-" + f05 + "/mesosTasks",
       {404, "", 400, 0},
       "GET returns non 200 status: 404 Not Found"},
      {"tasks undecodable",
       "/api/flows/run-" + f05 + "/mesosTasks",
       {200, "{}", 400, 0},
       "cannot unmarshal object"},
      {"latest run failing",
       "/api/flowDefs/latest/" + f05,
       {500, "", 400, 0},
       "GET returns non 200 status: 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingNimb nimb;
    env_.WriteStandardConfig(nimb.url() + "/oauth", nimb.url() + "/api", "test-client-0123456789",
                             "s3cr3t-fanout", "info");
    nimb.Script(c.path, c.answer);
    // Later flows fail at once, with texts of their own.
    nimb.Script("/api/flowDefs/latest/" + f12, {502, "", 0, 0});
    nimb.Script("/api/flows/run-" + f07 + "/mesosTasks", {409, "", 0, 0});
    for (const std::string parallel : {"1", ""}) {
      RunResult r = env_.Vedorez(
          {"flow", "status", "-p", kProject},
          {{"TZ", "UTC"}, {"VEDOREZ_HTTP_PARALLEL", parallel}, {"VEDOREZ_HTTP_RETRIES", "0"}});
      EXPECT_EQ(r.status, 1) << parallel;
      EXPECT_THAT(r.out, IsEmpty());
      EXPECT_THAT(r.err, HasSubstr(c.want));
      EXPECT_THAT(r.err, Not(HasSubstr("502")));
      EXPECT_THAT(r.err, Not(HasSubstr("409")));
    }
  }
}

// Many more flows than are queued before the first request leaves: every
// flow is reported, in order, within the limit, and the first failing flow
// in order is still the one reported when it comes after that window.
TEST_F(FanoutTest, FlowsFarBeyondTheFirstRequestsAreAllReported) {
  constexpr int kMany = 600;
  CountingNimb nimb(kMany);
  env_.WriteStandardConfig(nimb.url() + "/oauth", nimb.url() + "/api", "test-client-0123456789",
                           "s3cr3t-fanout", "info");
  const std::map<std::string, std::string> env = {
      {"TZ", "UTC"}, {"VEDOREZ_HTTP_PARALLEL", "32"}, {"VEDOREZ_HTTP_RETRIES", "0"}};
  RunResult all = env_.Vedorez({"flow", "status", "-p", kProject}, env);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, ExpectedPlain(kMany));
  EXPECT_LE(nimb.max_in_flight(), 32);
  EXPECT_GT(nimb.max_in_flight(), 8);

  nimb.Script("/api/flows/run-" + FlowID(FlowName(401)) + "/mesosTasks", {404, "", 300, 0});
  nimb.Script("/api/flowDefs/latest/" + FlowID(FlowName(590)), {502, "", 0, 0});
  RunResult failed = env_.Vedorez({"flow", "status", "-p", kProject}, env);
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out, IsEmpty());
  EXPECT_THAT(failed.err, HasSubstr("GET returns non 200 status: 404 Not Found"));
  EXPECT_THAT(failed.err, Not(HasSubstr("502")));
}

// Lines of `text` holding `piece`, by number.
std::vector<size_t> LinesWith(const std::string& text, const std::string& piece) {
  std::vector<size_t> found;
  std::istringstream in(text);
  std::string line;
  for (size_t n = 0; std::getline(in, line); ++n) {
    if (line.find(piece) != std::string::npos) found.push_back(n);
  }
  return found;
}

// Inside one batch: answers of 503 are repeated after their back-off, each
// request's repeat traces written together; a token refused in the middle
// of the batch is renewed once for all the requests that sent it.
TEST_F(FanoutTest, RepeatsAndRenewalInsideABatch) {
  std::vector<std::string> retried;
  for (int i : {2, 5, 11, 17}) {
    retried.push_back("/api/flows/run-" + FlowID(FlowName(i)) + "/mesosTasks");
    nimb_.Script(retried.back(), {200, TasksOf(i), 0, 2});
  }
  // The first token passes the user lookup and the flow list, then is
  // refused by the latest-run requests.
  nimb_.RefuseOnLatestRuns("tok-1");
  RunResult r = Status("4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ExpectedPlain());
  EXPECT_EQ(nimb_.issued(), 2);
  EXPECT_GE(nimb_.refusals(), 1);
  EXPECT_EQ(LinesWith(r.err, "with a renewed token").size(), static_cast<size_t>(nimb_.refusals()));
  EXPECT_THAT(r.err, Not(HasSubstr("tok-")));
  EXPECT_THAT(r.err, Not(HasSubstr("s3cr3t-fanout")));
  for (const std::string& path : retried) {
    SCOPED_TRACE(path);
    std::vector<size_t> lines = LinesWith(r.err, "retrying GET " + nimb_.url() + path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], lines[0] + 1) << r.err;
  }
}

// A service that refuses every token on the latest-run look-ups: the token
// is renewed once, the renewed one's refusal is the error (not "no run"),
// and a watch whose later polls are refused renews once, not at every poll.
TEST_F(FanoutTest, RefusingServiceIsNotATokenStorm) {
  ASSERT_EQ(env_.Vedorez({"auth", "init"}).status, 0);
  nimb_.RefuseEveryTokenOnLatestRuns(0);
  RunResult status = Status("1");
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.out, "");
  EXPECT_THAT(status.err, HasSubstr("Error: GET returns non 200 status: 401 Unauthorized"));
  EXPECT_EQ(nimb_.issued(), 2);
  EXPECT_EQ(LinesWith(status.err, "with a renewed token").size(), 1u);

  // The first poll passes (with a token fetched then: the cache is emptied
  // first); the later ones are refused, renewed once in all.
  std::filesystem::remove(env_.tmp() + "/vedorez_0123456789");
  nimb_.RefuseEveryTokenOnLatestRuns(kFlows);
  const int before = nimb_.issued();
  nimb_.ResetCounts();
  testsupport::RunOptions options;
  options.env = env_.Env();
  options.env["TZ"] = "UTC";
  options.env["VEDOREZ_MIN_INTERVAL"] = "abc";  // warned about, 1s used
  options.cwd = env_.work();
  options.timeout_seconds = 30;
  options.interrupt_when = [this] { return nimb_.refusals() >= 3 * kFlows; };
  RunResult watch =
      testsupport::Run(testsupport::VedorezBin(),
                       {"flow", "status", "-p", kProject, "--watch", "--interval", "1s"}, options);
  EXPECT_EQ(watch.status, 0) << watch.err;
  EXPECT_THAT(watch.err, HasSubstr("ignoring VEDOREZ_MIN_INTERVAL=\\\"abc\\\": not a duration "
                                   "longer than zero (such as 100ms); using 1s"));
  EXPECT_THAT(watch.err, HasSubstr("look failed, still watching: GET returns non 200 status: "
                                   "401 Unauthorized"));
  EXPECT_GE(nimb_.refusals(), 3 * kFlows);
  EXPECT_EQ(nimb_.issued(), before + 2) << watch.err;
}

}  // namespace
