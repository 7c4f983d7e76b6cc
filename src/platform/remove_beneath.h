// Removing a file below a folder without ever following a link on the way, so
// that a name handed over by someone else cannot reach outside the folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tallowick {

// The plain names of the relative path `relative`, outermost first; empty when
// it is not one (an empty name, ".", "..", a NUL or a leading '/').
std::vector<std::string> plain_relative_names(const std::filesystem::path& relative);

// Removes the regular file at `dir` / `relative`. `relative` must be a relative
// path of plain names (no "..", ".", empty component, NUL or leading '/'). The
// folder `dir` itself is reached as usual; every folder below it and the file
// are reached without following a link. True when a file was removed; false
// when the path is refused, names nothing, passes through a link or ends in
// anything but a regular file (nothing is touched then).
Result<bool> remove_regular_file_beneath(const std::filesystem::path& dir,
                                         const std::filesystem::path& relative);

}  // namespace tallowick
