// Small file helpers shared by the install, registration, listing and
// uninstall code. Kept in their own namespace so they never clash with the other
// modules of the install area.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick::install_support {

// Whether reading the path's metadata (following links) succeeds.
bool path_exists(const std::filesystem::path& path);
// Whether the path is a regular file after following links; false on any error.
bool is_plain_file(const std::filesystem::path& path);

// Deletes one file; the error is the system's.
Status remove_file(const std::filesystem::path& path);

// Deletes the folder `dir` when it has no entry, in one step, so that nothing
// put into it meanwhile is lost (a link to a folder: the link, once that
// folder has no entry): true when it was removed; false when it has entries
// (a hidden name a file system keeps for a removed file still open among
// them), is gone, or is no folder. Any other failure is the system's error.
Result<bool> remove_dir_if_empty(const std::filesystem::path& dir);

// Canonical form of a path that must exist; the error is the system's.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Whether `path`, with every link resolved, lies below `dir` (also resolved),
// compared by whole components. A path that cannot be resolved is not inside.
bool is_inside_dir(const std::filesystem::path& path, const std::filesystem::path& dir);

// Whether the text is empty once Unicode white space is trimmed off.
bool is_blank(std::string_view text);

}  // namespace tallowick::install_support
