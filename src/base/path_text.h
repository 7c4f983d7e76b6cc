// Text forms of paths shown to users and scripts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallowick {

// The path's text as displayed: its bytes through lossy_utf8 (base/text.h),
// separators unchanged.
std::string display_path(const std::filesystem::path& path);

// display_path with every '\' turned into '/'.
std::string forward_slash_path(const std::filesystem::path& path);

// True when `path` equals `base` or lies below it, compared component by component.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// The rest of `path` after `base` when it lies below `base` (empty when equal),
// else the whole path.
std::filesystem::path strip_path_prefix(const std::filesystem::path& path,
                                        const std::filesystem::path& base);

// forward_slash_path(strip_path_prefix(path, base)).
std::string relative_slash_path(const std::filesystem::path& base,
                                const std::filesystem::path& path);

// The part of `path` below `root`, both read lexically as spelled ("." for
// `root` itself, and for an empty root the current folder); none where `path`
// does not lie inside `root` (one absolute and the other not, or a ".." step).
std::optional<std::filesystem::path> lexically_below(const std::filesystem::path& root,
                                                     const std::filesystem::path& path);

}  // namespace tallowick
