// The --var text of `project import-template`, bound to the ten variables.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/project/templates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto vars = cmd::project::bindFlowVars(text);
  if (vars) (void)cmd::project::flowVarsValue(*vars);
  return 0;
}
