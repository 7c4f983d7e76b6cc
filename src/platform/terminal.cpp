/*
 * Queries the standard descriptors afresh on each call and keeps no state between calls.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tallowick {

bool is_terminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return ::isatty(STDIN_FILENO) == 1;
    case StandardStream::Output:
      return ::isatty(STDOUT_FILENO) == 1;
    case StandardStream::Error:
      return ::isatty(STDERR_FILENO) == 1;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

std::optional<TerminalWindowSize> stdout_window_size() {
  struct winsize ws {};
  // Fails when output goes to a file or pipe; a terminal may succeed with zero pixel sizes, which
  // pass through unchanged.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return TerminalWindowSize{ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel};
}

}  // namespace tallowick
