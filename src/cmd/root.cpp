/*
 * Builds the command tree, runs one command line through it and settles the exit status. The tree
 * keeps references into the caller's Run: the root's hook reads its settings, and --json is bound
 * to its flags. Execute turns a command's error into a status; FinishOutput takes that status
 * after the run and may replace it with 1.
 */
#include "cmd/root.h"

#include <cerrno>
#include <ostream>

#include "cmd/auth/auth.h"
#include "cmd/completion/completion.h"
#include "cmd/configcmd/configcmd.h"
#include "cmd/flow/flow.h"
#include "cmd/project/project.h"
#include "cmd/version.h"
#include "platform/cli/declare.h"
#include "platform/log/log.h"

namespace cmd {

using platform::cli::SwitchFlag;
using platform::cli::TextFlag;

std::unique_ptr<platform::cli::Command> NewRootCommand(rest::Run& run) {
  auto root = platform::cli::MakeCommand(
      "vedorez", "client tool to control jobs deployed on a Nimb cluster",
      "vedorez is a tool to operate and monitor objects and jobs \n"
      "\tdeployed a remote Nimb cluster. It can be used as adhoc command line\n"
      "\tapplication. It can also be integrated in scipts and CI pipeline.");
  // Looks at the settings when a command runs, not when the tree is built, so a file error set in
  // between still counts.
  root->before_handler = [&run](platform::cli::Command&) -> platform::Status {
    if (run.settings.file_error) return *run.settings.file_error;
    return platform::Ok();
  };

  // --config and --context are read by main before parsing (the
  // configuration is loaded first); here they are declared for help and
  // parsing only.
  root->AddPersistentFlag(
      TextFlag("config", "c", "",
               "config file (default searching vedorez.yml in 1) $HOME/.nimb/; 2) current dir; "
               "3) /etc/nimb/)"));
  root->AddPersistentFlag(
      TextFlag("context", "", "",
               "context of the config file to use (default $VEDOREZ_CONTEXT, else the file's "
               "current-context, else default)"));
  root->AddPersistentFlag(SwitchFlag(
      "json", "", "convert output to json string, mainly programatically", run.flags.json));
  // compat: an unused switch that help has always listed.
  root->AddLocalFlag(SwitchFlag("toggle", "t", "Help message for toggle"));

  root->AddCommand(auth::NewCommand(run));
  root->AddCommand(configcmd::NewCommand(run));
  root->AddCommand(flow::NewCommand(run));
  root->AddCommand(project::NewCommand(run));
  // Hands over the switch itself, not its value: parsing sets it after the tree is built, and a
  // copy taken here would miss that.
  root->AddCommand(NewVersionCommand(run.flags.json));
  root->AddCommand(completion::NewCommand(run));  // hidden: listed nowhere
  return root;
}

int Execute(platform::cli::Command& root, const platform::cli::Args& args, std::ostream& out,
            std::ostream& err) {
  const platform::Status status = platform::cli::Execute(root, args, out, err);
  if (status.ok()) return 0;
  // A silent error skips only the log line; its exit status is still returned below.
  if (!status.error().silent()) platform::log::Error(status.error().message());
  return status.error().exit_status();
}

int FinishOutput(int status, platform::cli::FdOutput& output, std::ostream& err) {
  // Buffered output may fail only now, so a command that returned 0 can still end with 1.
  const platform::Status flushed = output.Flush();
  if (flushed.ok()) return status;
  // A broken pipe skips the report but not the status: it falls through to 1 like other write
  // errors.
  if (output.error() != EPIPE) {
    err << "Error: " << flushed.error().message() << "\n" << std::flush;
    platform::log::Error(flushed.error().message());
  }
  // Whatever the command's outcome, its report is lost: that decides.
  return 1;
}

}  // namespace cmd
