#include "cli/tui_gate.h"

#include <unistd.h>

namespace tallowick {

bool stdin_and_stdout_are_terminals() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

Error terminal_ui_unavailable_error() {
  return Error(
      "the terminal UI is not available in this version of tallowick; run `tallowick --help` "
      "for the commands");
}

}  // namespace tallowick
