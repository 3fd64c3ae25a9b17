#include "platform/stop/stop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform::stop {
namespace {

using Clock = std::chrono::steady_clock;

// A sleep lasts its time when nothing stops it; a stop request from another
// thread wakes it long before; after the request every sleep ends at once
// and the stop descriptor stays readable. The request holds for the rest of
// the process, so all of it happens in a child.
TEST(StopTest, SleepsEndAtTheirTimeOrAtTheStopRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    auto began = Clock::now();
    if (!SleepUntil(began + std::chrono::milliseconds(20))) std::exit(2);
    if (Clock::now() - began < std::chrono::milliseconds(20)) std::exit(3);

    began = Clock::now();
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      RequestStop();
    });
    const bool slept = SleepUntil(began + std::chrono::seconds(60));
    stopper.join();
    if (slept || !StopRequested()) std::exit(4);
    if (Clock::now() - began > std::chrono::seconds(30)) std::exit(5);

    if (SleepUntil(Clock::now() + std::chrono::seconds(60))) std::exit(6);
    pollfd ready{StopFd(), POLLIN, 0};
    if (ready.fd < 0 || ::poll(&ready, 1, 0) != 1) std::exit(7);
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::stop
