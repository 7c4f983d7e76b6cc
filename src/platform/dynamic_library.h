// Shared libraries opened at run time.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace tallowick {

// Opens the shared library at `path`, binding every symbol now and keeping its
// symbols out of the global scope. The library stays loaded for the rest of the
// process. The error text is the loader's own.
Result<void*> open_dynamic_library(const std::filesystem::path& path);

// The address of `name` in a library from open_dynamic_library, or null.
void* dynamic_library_symbol(void* library, const char* name);

// The file of the running program, when the system can tell.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace tallowick
