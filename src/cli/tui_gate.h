// The terminal UI's entry checks. The terminal UI itself is not part of this
// program yet: starting it fails with a one-line message.
#pragma once

#include "base/error.h"

namespace tallowick {

bool stdin_and_stdout_are_terminals();

// "the terminal UI is not available in this version of tallowick; ..."
Error terminal_ui_unavailable_error();

}  // namespace tallowick
