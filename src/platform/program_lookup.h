// Finding external programs on PATH.
//
// The host's lookup is `find_program`. On Linux it tries the bare name in every
// PATH folder (split at ':') and accepts executable regular files only. The
// Windows rules (PATHEXT extensions, ';' lists with double quotes) are kept as
// pure functions so they can be tested here and used on Windows.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tallowick {

// The program extensions for Windows lookups. PATHEXT unset: ".com", ".exe",
// ".bat", ".cmd". Set: its value split at ';', each piece trimmed of white
// space, empty pieces dropped, ASCII letters lower-cased, order kept.
std::vector<std::string> pathext_extensions(const std::optional<std::string>& pathext);

// True when the last component of `program` holds a dot that is not its first
// character ("reg.exe" has an extension, ".profile" and "ffmpeg" have none).
bool has_program_extension(const std::string& program);

// The candidate file names tried for `program` in one PATH folder, in order.
// Linux: the bare name alone.
// Windows: a name that has an extension is tried as it is, and nothing else; a
// name without one gets each PATHEXT extension appended. The bare name without
// an extension is never a candidate. With `extensions_only` every extension is
// appended whatever the name looks like (the media import's ffmpeg lookup).
// Pure: takes PATHEXT's value instead of reading it.
std::vector<std::string> program_candidates(const std::string& program, Platform platform,
                                            const std::optional<std::string>& pathext,
                                            bool extensions_only = false);

// Splits a PATH value into folders, empty entries dropped. Linux: at ':'.
// Windows: at ';' except inside double quotes, the quotes removed.
std::vector<std::filesystem::path> split_path_list(const std::string& value, Platform platform);

// The lookup under explicit rules, for tests and for the Windows branch:
// an absolute `program` accepted by `usable` is returned unchanged; otherwise,
// with `path_value` set, the first folder/candidate (folders in PATH order,
// candidates in `program_candidates` order) that `usable` accepts.
std::optional<std::filesystem::path> find_program_with(
    const std::string& program, Platform platform, const std::optional<std::string>& path_value,
    const std::optional<std::string>& pathext, bool extensions_only,
    const std::function<bool(const std::filesystem::path&)>& usable);

// True when `path` names a regular file (links followed) that this user may execute.
bool is_executable_file(const std::filesystem::path& path);

// The host's lookup: an absolute path to an executable regular file is returned
// unchanged; a name is looked up on the current PATH (none when PATH is unset);
// a relative name with a '/' is never looked up. Linux rules on Linux.
std::optional<std::filesystem::path> find_program(const std::string& program);

// The lookup of the clipboard and file-picker programs, which take exact file
// names ("clip.exe", "pwsh.exe", "powershell"): no extension is ever added.
// An absolute name (Windows: a drive or UNC prefix and a root; Linux: a
// leading '/') is returned when `usable` accepts it. Otherwise, with
// `path_value` set, the name is joined to each folder of the list
// (split_path_list, empty entries skipped) and the first result `usable`
// accepts is returned. On Linux a relative name holding '/' is never looked up.
// Pure: takes PATH's value and the file test.
std::optional<std::filesystem::path> find_in_path_with(
    const std::string& name, Platform platform, const std::optional<std::string>& path_value,
    const std::function<bool(const std::filesystem::path&)>& usable);

// find_in_path_with over the current PATH. Windows: any existing regular file
// (links followed). Linux: an executable regular file.
std::optional<std::filesystem::path> find_in_path(const std::string& name,
                                                  Platform platform = host_platform());

}  // namespace tallowick
