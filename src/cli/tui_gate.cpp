#include "cli/tui_gate.h"

#include "platform/terminal_io.h"

namespace tallowick {

bool stdin_and_stdout_are_terminals() {
  return is_terminal(StandardStream::Input) && is_terminal(StandardStream::Output);
}

Error terminal_ui_unavailable_error() {
  return Error(
      "the terminal UI is not available in this version of tallowick; run `tallowick --help` "
      "for the commands");
}

}  // namespace tallowick
