// Contexts: named sections of the configuration file, each with its own
// `auth` settings, of which one is chosen per run.
//
//   auth: {...}                   the context "default"
//   contexts:
//     staging: {auth: {...}}      the context "staging"
//   current-context: staging      chosen when neither --context nor
//                                 VEDOREZ_CONTEXT names one
//
// The chosen context's `auth` keys become the run's `auth.…` keys, on which
// the overrides and the expansion then work as for a file without contexts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/config/config.h"

namespace cmd::config {

// Why the file's contexts cannot be used, if they cannot: a name that
// --context would refuse (too long, or holding anything but letters, digits,
// "-" and "_"), quoted and escaped, and the rule. `keys` are the file's leaf
// keys.
std::optional<std::string> ContextNamesProblem(const std::map<std::string, std::string>& keys);

// The context named by `flag`, else `variable`, else the file's
// `current-context`, else "default"; `keys` are the file's leaf keys.
ContextChoice ChooseContext(const std::string& flag, const std::string& variable,
                            const std::map<std::string, std::string>& keys);

// The file's keys as the run uses them: the chosen context's own `auth` keys
// as "auth.…" (none when the choice has a problem), the shared keys as
// written, no `contexts` or `current-context`. `file_key_of` gets, for each
// key returned, the key as the file has it.
std::map<std::string, std::string> ContextKeys(const std::map<std::string, std::string>& keys,
                                               const ContextChoice& choice,
                                               std::map<std::string, std::string>& file_key_of);

// The file's keys that no setting reads, each with the nearest key that one
// does, in key order.
std::vector<std::pair<std::string, std::string>> UnknownKeys(
    const std::map<std::string, std::string>& keys);

// For each context the file has, the file key that holds its client ID.
std::map<std::string, std::string> ClientIDKeys(const ContextChoice& choice,
                                                const std::map<std::string, std::string>& keys);

}  // namespace cmd::config
