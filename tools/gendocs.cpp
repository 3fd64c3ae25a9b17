// Build-time writer of the documents that come from the command tree: the
// manual page and the shell completion scripts, so that they cannot disagree
// with --help. scripts/package-check checks that they are installed and
// packaged.
//
//   gendocs man <version> <date> <output file>
//   gendocs completion bash|zsh|fish <output file>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/completion/completion.h"
#include "cmd/manpage/manpage.h"
#include "cmd/root.h"

namespace {

int Usage() {
  std::cerr << "usage: gendocs man <version> <date> <output file>\n"
               "       gendocs completion bash|zsh|fish <output file>\n";
  return 2;
}

int WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "gendocs: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 4 && args[0] == "man") {
    cmd::rest::Run run;  // the tree's texts need no settings
    auto root = cmd::NewRootCommand(run);
    return WriteFile(args[3], cmd::manpage::ManPage(*root, args[1], args[2]));
  }
  if (args.size() == 3 && args[0] == "completion") {
    auto script = cmd::completion::CompletionScript(args[1]);
    if (!script) {
      std::cerr << "gendocs: " << script.error().message() << "\n";
      return 1;
    }
    return WriteFile(args[2], *script);
  }
  return Usage();
}
