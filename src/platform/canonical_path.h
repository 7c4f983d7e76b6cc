// The one canonical form of a path: absolute, every link resolved, no "." or
// ".." left. Two paths name the same file when their canonical forms are equal.
#pragma once

#include <filesystem>
#include <optional>

namespace tallowick {

// The canonical form of an existing `path` (realpath), or nullopt when it
// cannot be resolved (a missing path, a dangling link, an unreadable folder on
// the way, a path holding a NUL byte).
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace tallowick
