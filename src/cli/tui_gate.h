// The terminal UI's entry check.
#pragma once

#include "base/error.h"

namespace tallowick {

bool stdin_and_stdout_are_terminals();

}  // namespace tallowick
