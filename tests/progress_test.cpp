// End-to-end tests of the transfer progress bar: drawn on stderr when stderr
// is a terminal, absent otherwise, never on stdout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/loopback.h"
#include "tests/support/terminal.h"
#include "tests/support/token.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::CliEnv;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::RunResult;

const std::string kBig(3 << 20, 'x');

class ProgressCli : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(api_);
    api_.Get("/api/users/current", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"u1","roles":["user"]})", "application/json");
    });
    api_.Post("/api/workspace/upload/(.*)", [](const httplib::Request&, httplib::Response&) {});
    api_.Start();
    files_.Get("/files/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.matches[1] == "big.bin" ? kBig : "small", "application/octet-stream");
    });
    files_.Start();
    env_.WriteStandardConfig(api_.url() + "/oauth", api_.url() + "/api");
    std::ofstream(env_.work() + "/data.bin", std::ios::binary) << kBig;
    std::ofstream(env_.work() + "/small.bin", std::ios::binary) << "small";
  }

  // Upload bodies the service received.
  std::vector<std::string> UploadBodies() const {
    std::vector<std::string> bodies;
    for (const RecordedRequest& r : api_.requests()) {
      if (r.target.rfind("/api/workspace/upload/", 0) == 0) bodies.push_back(r.body);
    }
    return bodies;
  }

  RunResult OnTerminal(const std::vector<std::string>& args) const {
    testsupport::RunOptions options;
    options.env = env_.Env();
    options.cwd = env_.work();
    return testsupport::RunOnTerminal(testsupport::VedorezBin(), args, options,
                                      testsupport::TerminalOn::Stderr);
  }

  LoopbackServer api_;
  LoopbackServer files_;
  CliEnv env_;
};

TEST_F(ProgressCli, UploadShowsABarOnTerminalAndNothingOnAPipe) {
  const std::vector<std::string> args{"project", "upload", "p1", "-f", "data.bin"};
  RunResult tty = OnTerminal(args);
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_EQ(tty.out, "data.bin uploaded to p1\n");
  EXPECT_THAT(tty.err, HasSubstr("\rupload data.bin  "));
  EXPECT_THAT(tty.err, HasSubstr("3.0 MiB / 3.0 MiB  "));
  EXPECT_THAT(tty.err, HasSubstr(" left"));
  // The line is ended (the terminal shows "\n" as "\r\n").
  EXPECT_THAT(tty.err, testing::EndsWith("\n"));

  RunResult piped = env_.Vedorez(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, tty.out);
  EXPECT_EQ(piped.err, "");

  // The same file went up both times.
  std::vector<std::string> bodies = UploadBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].size(), bodies[1].size());
  EXPECT_THAT(bodies[0], HasSubstr(kBig));
}

TEST_F(ProgressCli, SmallUploadDrawsNothing) {
  RunResult tty = OnTerminal({"project", "upload", "p1", "-f", "small.bin"});
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_EQ(tty.out, "small.bin uploaded to p1\n");
  EXPECT_EQ(tty.err, "");
}

TEST_F(ProgressCli, DownloadFromURLShowsItsOwnBar) {
  RunResult tty = OnTerminal({"project", "upload", "p1", "-f", files_.url() + "/files/big.bin"});
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_THAT(tty.out, HasSubstr("big.bin uploaded to p1\n"));
  EXPECT_THAT(tty.out, Not(HasSubstr("MiB")));
  EXPECT_THAT(tty.err, HasSubstr("\rdownload big.bin  "));
  EXPECT_THAT(tty.err, HasSubstr("3.0 MiB / 3.0 MiB"));
  EXPECT_THAT(tty.err, HasSubstr("\rupload big.bin  "));
}

}  // namespace
