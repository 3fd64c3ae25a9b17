// pack DIR OUT.zip: packs DIR into OUT.zip with zipFiles, as the imports do.
// Built and run by ./run; not part of the program.
#include "cmd/project/pack.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pack DIR OUT.zip\n");
    return 2;
  }
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  platform::Status s = cmd::project::zipFiles(argv[1], platform::fs::UniqueFd(fd));
  if (!s) {
    std::fprintf(stderr, "pack: %s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}
