// The version command: the build stamp fixed when the program was built.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/cli/command.h"

namespace cmd {

// The build-stamp values, injected by the build.
extern const std::string_view version;  // release number, "0.1.3"
extern const std::string_view commit;   // short source revision, or empty
extern const std::string_view date;     // build time, "2021-04-19T20:55:31+0000"
extern const std::string_view osarch;   // "linux-amd64"
extern const std::string_view buildby;  // user name of the build account

struct BuildInfo {
  std::string Version;
  std::string Commit;
  std::string Date;
  std::string OsArch;
  std::string BuildBy;
};

// The record of this build.
BuildInfo CurrentBuildInfo();

// The record as a literal: BuildInfo{Version:"0.1.3", Commit:"...", ...}.
std::string DescribeBuildInfo(const BuildInfo& info);

// Writes the record: one "Name: value" line per field, or with `json` one
// line of compact JSON without the empty fields.
platform::Status writeBuildInfo(std::ostream& out, const BuildInfo& info, bool json);

// Handler of `version`: writes the current record to `out`, as JSON when
// `json`. Positional arguments are ignored.
platform::Status versionFunc(bool json, std::ostream& out);

// The `version` command; `json` is the root's --json switch, read when the
// command runs.
std::unique_ptr<platform::cli::Command> NewVersionCommand(const bool& json);

}  // namespace cmd
