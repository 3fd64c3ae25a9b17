#include "cmd/root.h"

#include <cerrno>
#include <ostream>

#include "cmd/auth/auth.h"
#include "cmd/completion/completion.h"
#include "cmd/config/config.h"
#include "cmd/configcmd/configcmd.h"
#include "cmd/flow/flow.h"
#include "cmd/project/project.h"
#include "cmd/version.h"
#include "platform/cli/declare.h"
#include "platform/log/log.h"

namespace cmd {

std::string cfgFile;
std::string contextName;
bool jsonFlag = false;

namespace {

using platform::cli::Flag;

platform::Status refuseBrokenConfig(platform::cli::Command&) {
  const auto& error = config::ConfigFileError();
  if (error.has_value()) return *error;
  return platform::Ok();
}

}  // namespace

std::unique_ptr<platform::cli::Command> NewRootCommand() {
  auto root = platform::cli::MakeCommand(
      "vedorez", "client tool to control jobs deployed on a Nimb cluster",
      "vedorez is a tool to operate and monitor objects and jobs \n"
      "\tdeployed a remote Nimb cluster. It can be used as adhoc command line\n"
      "\tapplication. It can also be integrated in scipts and CI pipeline.");
  root->before_handler = refuseBrokenConfig;

  Flag config = platform::cli::TextFlag(
      "config", "c", "",
      "config file (default searching vedorez.yml in 1) $HOME/.nimb/; 2) current dir; "
      "3) /etc/nimb/)");
  config.text_target = &cfgFile;
  root->AddPersistentFlag(std::move(config));
  Flag context = platform::cli::TextFlag(
      "context", "", "",
      "context of the config file to use (default $VEDOREZ_CONTEXT, else the file's "
      "current-context, else default)");
  context.text_target = &contextName;
  root->AddPersistentFlag(std::move(context));
  Flag json = platform::cli::SwitchFlag("json", "",
                                        "convert output to json string, mainly programatically");
  json.bool_target = &jsonFlag;
  root->AddPersistentFlag(std::move(json));
  root->AddLocalFlag(platform::cli::SwitchFlag("toggle", "t", "Help message for toggle"));

  root->AddCommand(auth::NewCommand());
  root->AddCommand(configcmd::NewCommand());
  root->AddCommand(flow::NewCommand());
  root->AddCommand(project::NewCommand());
  root->AddCommand(NewVersionCommand());
  root->AddCommand(completion::NewCommand());  // hidden: listed nowhere
  return root;
}

int Execute(platform::cli::Command& root, const platform::cli::Args& args, std::ostream& out,
            std::ostream& err) {
  const platform::Status status = platform::cli::Execute(root, args, out, err);
  if (status.ok()) return 0;
  if (!status.error().silent()) platform::log::Error(status.error().message());
  return status.error().exit_status();
}

int FinishOutput(int status, platform::cli::FdOutput& output, std::ostream& err) {
  const platform::Status flushed = output.Flush();
  if (flushed.ok()) return status;
  if (output.error() != EPIPE) {
    err << "Error: " << flushed.error().message() << "\n" << std::flush;
    platform::log::Error(flushed.error().message());
  }
  return status == 0 ? 1 : status;
}

}  // namespace cmd
