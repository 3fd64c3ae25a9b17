/*
 * Connects the public Template to the parser and the executor, and holds no template logic itself.
 */
#include "platform/template/template.h"

#include "platform/template/exec.h"
#include "platform/template/parse.h"

namespace platform::tmpl {

Result<Template> Parse(std::string name, std::string_view text) {
  Result<std::unique_ptr<internal::Set>> set = internal::ParseSet(name, text);
  if (!set.ok()) return set.error();
  // The set becomes shared and const, so copies of a Template use one parsed set. The name is
  // moved only now because ParseSet needed it.
  return Template(std::move(name), std::shared_ptr<const internal::Set>(std::move(*set)));
}

Status Template::Execute(const Value& data, const Sink& sink, const ExecLimits& limits) const {
  return internal::ExecuteSet(*set_, name_, data, sink, limits);
}

// Appends through a sink that never fails.
Status Template::Execute(const Value& data, std::string& out, const ExecLimits& limits) const {
  return Execute(
      data,
      [&out](std::string_view piece) {
        out += piece;
        return Ok();
      },
      limits);
}

}  // namespace platform::tmpl
