// The tasks of a flow run (GET flows/<run ID>/mesosTasks), condensed into one
// status and a start time that is printed in the local zone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/flow/task.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto tasks = cmd::flow::decodeTasks(body);
  if (!tasks) return 0;
  for (const cmd::flow::Task& task : *tasks) (void)cmd::flow::describeTask(task);
  const cmd::flow::RunState state = cmd::flow::condense(*tasks);
  FUZZ_CHECK(state.status == "SUCCEEDED" || state.status == "FAILED" || state.status == "RUNNING");
  const std::string when = cmd::flow::formatTime(state.start_seconds);
  FUZZ_CHECK(when.size() >= 20);
  return 0;
}
