#include "cli/cli.h"

#include <cstdio>
#include <string_view>

namespace tallowick {

int cli_main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--version" || a == "-V") {
      std::puts("tallowick 0.1.5");
      return 0;
    }
  }
  std::fputs("tallowick: the command line is not available yet\n", stderr);
  return 1;
}

}  // namespace tallowick
