// The backend of a real terminal on standard input and output.
#pragma once

#include <memory>

#include "base/error.h"
#include "term/backend.h"

namespace tallowick::term {

// Prepares the resize pipe and the terminating-signal handlers (see
// platform/terminal_io.h); the terminal itself is left as it is.
Result<std::unique_ptr<Backend>> open_system_backend();

}  // namespace tallowick::term
