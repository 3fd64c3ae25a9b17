// The executor: walks a parsed set's tree with a data value and writes the
// output to a sink.
#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "platform/template/node.h"
#include "platform/template/template.h"

namespace platform::tmpl::internal {

// {{template}} calls nest at most this deep.
constexpr int kMaxTemplateDepth = 1000;

// Runs the tree called name. Fails with "template: NAME:LINE:COL: executing
// \"NAME\" at <ACTION>: message", or with the sink's own error.
Status ExecuteSet(const Set& set, std::string_view name, const Value& data,
                  const Template::Sink& sink, const ExecLimits& limits);

}  // namespace platform::tmpl::internal
