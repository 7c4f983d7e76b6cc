// Small file and text helpers shared by the install, registration, listing and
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

// Canonical form of a path that must exist; the error is the system's.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Whether `path`, with every link resolved, lies below `dir` (also resolved),
// compared by whole components. A path that cannot be resolved is not inside.
bool is_inside_dir(const std::filesystem::path& path, const std::filesystem::path& dir);

// The path as display text: its bytes with invalid UTF-8 replaced by U+FFFD.
std::string display_text(const std::filesystem::path& path);

// UTF-8 text with invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
bool is_blank(std::string_view text);

// FNV-1a 64-bit over the bytes, continuing from `state`.
inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
uint64_t fnv1a64(std::string_view bytes, uint64_t state = kFnvOffsetBasis);

}  // namespace tallowick::install_support
