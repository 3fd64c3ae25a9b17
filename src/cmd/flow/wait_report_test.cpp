// The end of a wait on runs named by their IDs: the flows are not known, so
// the runs that go on are listed and no flow stop command is offered (it
// would stop flows named like the runs).
#include "cmd/flow/wait_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

namespace cmd::flow {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

FlowEnd going(const std::string& run_id) {
  FlowEnd end;
  end.report = FlowReport{run_id, "RUNNING", "NONE", run_id};
  return end;
}

TEST(WaitOnRunIDs, EndsListingTheRunsThatGoOnWithoutAStopCommand) {
  FlowEnd ended = going("run-2");
  ended.ended = ended.succeeded = true;
  ended.report.status = "SUCCEEDED";

  const WaitReport report{"vedorez", "default", false, "", {}};
  WaitOutcome interrupted{WaitEnd::Interrupted, SIGINT, std::nullopt, {going("run-1"), ended}};
  interrupted.by_run_id = true;
  std::ostringstream out;
  platform::Status status = finishWait(out, interrupted, report);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "stopped waiting; these keep running: run-1");
  EXPECT_EQ(status.error().exit_status(), 130);
  EXPECT_THAT(out.str(), HasSubstr("(1), name: run-1, status: RUNNING"));

  WaitOutcome failed{WaitEnd::Failed, 0, platform::Error("refused"), {going("run-1")}};
  failed.by_run_id = true;
  status = finishWait(out, failed, report);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "refused; these keep running: run-1");
  EXPECT_THAT(status.error().message(), Not(HasSubstr("flow stop")));
}

}  // namespace
}  // namespace cmd::flow
