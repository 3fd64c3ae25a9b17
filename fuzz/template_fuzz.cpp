// Template files of `project import-template`: parsed, then executed with
// the variables record the command hands every template.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/project/templates.h"
#include "fuzz/check.h"
#include "platform/template/template.h"

namespace {

const platform::tmpl::Value& Vars() {
  static const platform::tmpl::Value vars = [] {
    cmd::project::FlowVars v;
    v.FlowVar01 = "val01";
    v.FlowVar02 = "a<b>&\"c\"";
    v.FlowVar03 = "12";
    v.FlowVar10 = "{{.FlowVar01}}";
    return cmd::project::flowVarsValue(v);
  }();
  return vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = platform::tmpl::Parse("flows/a.yaml", text);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().message().rfind("template: flows/a.yaml:", 0) == 0);
    return 0;
  }
  // Tighter bounds than a real run's, so that one input stays fast; the
  // output only needs counting.
  platform::tmpl::ExecLimits limits;
  limits.max_steps = 200'000;
  limits.max_output_bytes = 1 << 20;
  size_t written = 0;
  auto sink = [&written](std::string_view piece) -> platform::Status {
    written += piece.size();
    return platform::Ok();
  };
  auto executed = parsed->Execute(Vars(), sink, limits);
  if (!executed) FUZZ_CHECK(executed.error().message().rfind("template: ", 0) == 0);
  return 0;
}
