/*
 * Passes only when standard input and standard output are both terminals.
 */
#include "cli/tui_gate.h"

#include "platform/terminal_io.h"

namespace tallowick {

bool stdin_and_stdout_are_terminals() {
  return is_terminal(StandardStream::Input) && is_terminal(StandardStream::Output);
}

}  // namespace tallowick
