// The service's flow definitions (GET flowDefs): the "flows.#.name" query and
// the project filter over the names it yields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/flow/helper.h"
#include "fuzz/check.h"

namespace {

// The second "/"-separated segment, so that some names match the filter.
std::string SecondSegment(const std::string& name) {
  size_t first = name.find('/');
  if (first == std::string::npos) return "";
  size_t second = name.find('/', first + 1);
  return name.substr(first + 1,
                     second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto names = cmd::flow::definitionNames(body);
  if (!names) return 0;
  std::string project = names->empty() ? "default" : SecondSegment(names->front());
  auto flows = cmd::flow::flowsOfProject(*names, project);
  FUZZ_CHECK(flows.size() <= names->size());
  FUZZ_CHECK(std::is_sorted(flows.begin(), flows.end()));
  return 0;
}
