// What every flow subcommand rests on: flow identifiers, the flow
// definition's URL, the latest run of a flow, and the flows of a project.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/rest/session.h"
#include "platform/base/result.h"

namespace cmd::flow {

// "<user ID>/<project>/.flow/<flow>", every piece verbatim.
std::string flowPath(std::string_view user_id, std::string_view project, std::string_view flow);

// The flow identifier of a flow path: the first 32 characters of the
// lower-case hex SHA-1 of its bytes.
std::string flowIDOf(std::string_view path);

// The identifier of the flow for the user `user_id`, with the traces of
// the flow path, its hash and the identifier.
std::string flowIDFor(const std::string& user_id, const std::string& project,
                      const std::string& flow);

// The identifier of the flow for the session's user (one user lookup per
// call). Fails with the user lookup's error.
platform::Result<std::string> getFlowID(const rest::NimbSession& session,
                                        const std::string& project, const std::string& flow);

// getFlowID, with the trace of the flow definition's identifier.
platform::Result<std::string> flowDefID(const rest::NimbSession& session,
                                        const std::string& project, const std::string& flow);

// "<BaseURL>/flowDefs/<flow ID>": the flow definition's URL (start and stop
// trace it; their operations, under it, build their own).
std::string flowDefURL(const rest::NimbSession& session, const std::string& flow_id);

// flowDefURL of flowDefID. Fails as getFlowID.
platform::Result<std::string> getFlowDefURI(const rest::NimbSession& session,
                                            const std::string& project, const std::string& flow);

// The flow names of `project` among the user's flow definitions, sorted byte
// by byte, duplicates kept. Fails with the request's error, or the decoder's
// when the answer is not JSON at all.
platform::Result<std::vector<std::string>> getAllFlows(const rest::NimbSession& session,
                                                       const std::string& project);

// The flows a command acts on: the names given, in order and duplicates
// included, or else every flow of the project (getAllFlows).
platform::Result<std::vector<std::string>> chosenFlows(const rest::NimbSession& session,
                                                       const std::string& project,
                                                       const std::vector<std::string>& names);

// The "name" of every element of the top-level "flows" array, in order: a
// JSON string gives its text, any other value its compact JSON text; elements
// without a "name", and bodies without a "flows" array, give nothing. Fails
// only when the body is not JSON.
platform::Result<std::vector<std::string>> definitionNames(std::string_view body);

// The fourth "/"-separated segment of every name whose second segment is
// `project`, sorted byte by byte. Names of fewer than four segments are
// skipped (with a debug trace).
std::vector<std::string> flowsOfProject(const std::vector<std::string>& names,
                                        const std::string& project);

}  // namespace cmd::flow
