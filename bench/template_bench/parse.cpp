// Parses one template file with the template engine and exits: the peak
// resident memory of this process (GNU time -v) is the cost of parsing it.
//
//   parse FILE
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/template/template.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parse FILE\n");
    return 2;
  }
  std::string text;
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  auto parsed = platform::tmpl::Parse("bench", text);
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
    return 1;
  }
  return 0;
}
