// Process entry: the clean-up of temporary files at a signal, standard output
// (write errors kept, names escaped only on a terminal), then what the run
// needs, made once (the configuration, which also sets up the logger; the
// cache key; the environment's settings), the command tree over it, and the
// one command of this run.
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>

#include "cmd/config/config.h"
#include "cmd/rest/encrypt.h"
#include "cmd/rest/run.h"
#include "cmd/root.h"
#include "platform/base/names.h"
#include "platform/cli/command.h"
#include "platform/cli/output.h"
#include "platform/stop/signals.h"

namespace {

// The value of the last --config/-c among the arguments (forms "--config X",
// "--config=X", "-c X", "-cX", "-c=X"; scanning stops at "--"), found before
// parsing so that the configuration is loaded first. Empty when absent.
std::string ConfigFileArgument(const platform::cli::Args& args) {
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "--") break;
    if (word == "--config" || word == "-c") {
      if (i + 1 < args.size()) file = args[++i];
    } else if (word.starts_with("--config=")) {
      file = word.substr(9);
    } else if (word.starts_with("-c=")) {
      file = word.substr(3);
    } else if (word.starts_with("-c")) {
      file = word.substr(2);
    }
  }
  return file;
}

// Puts `output` under std::cout for the life of the run (the stream must not
// outlive it: the library flushes std::cout at exit).
class StandardOutput {
 public:
  explicit StandardOutput(std::streambuf* output) : previous_(std::cout.rdbuf(output)) {}
  ~StandardOutput() { std::cout.rdbuf(previous_); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

 private:
  std::streambuf* previous_;
};

// The value of the last --context among the arguments ("--context X",
// "--context=X"; scanning stops at "--"), found before parsing like --config.
std::string ContextArgument(const platform::cli::Args& args) {
  std::string context;
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--context") {
      if (i + 1 < args.size()) context = args[++i];
    } else if (args[i].starts_with("--context=")) {
      context = args[i].substr(10);
    }
  }
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  platform::stop::InstallSignalHandlers();
  // Results reach standard output through a buffer that keeps write errors;
  // names in them are escaped only on a terminal.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  platform::cli::FdOutput output(STDOUT_FILENO, terminal
                                                    ? platform::cli::FdOutput::Buffering::kLines
                                                    : platform::cli::FdOutput::Buffering::kFull);
  const StandardOutput standard_output(&output);
  platform::MarkTerminal(std::cout, terminal);

  const platform::cli::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cmd::rest::Run run;
  run.settings = cmd::config::Load(ConfigFileArgument(args), ContextArgument(args));
  run.cache_key = cmd::rest::CacheKey(run.settings.config.Auth.ClientSecret);
  cmd::rest::ReadTuning(run);
  auto root = cmd::NewRootCommand(run);
  const int status = cmd::Execute(*root, args, std::cout, std::cerr);
  return cmd::FinishOutput(status, output, std::cerr);
}
