// The configuration file's settings as leaf keys. The only reader of YAML.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace cmd::config {

// The leaf keys of a YAML mapping: keys lower-cased, nested mappings joined
// with "." ("Auth: {Client_ID: x}" gives "auth.client_id"), each with its
// value as text exactly as written: nothing is resolved as a number or a
// boolean ("0123456789", "0x1F", "1e3" and "True" stay as they are); null,
// lists and other non-scalar values give "". An empty mapping adds no key; an empty document
// gives no keys. Fails with the parser's position and message, or when the
// document is not a mapping.
platform::Result<std::map<std::string, std::string>> ReadYamlKeys(std::string_view text);

}  // namespace cmd::config
