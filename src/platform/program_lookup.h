// Finding external programs on PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tallowick {

// The candidate file names tried for `program` in one PATH folder, in order.
// Windows: the name with each PATHEXT extension (default ".com;.exe;.bat;.cmd"),
// then (unless `extensions_only`) the bare name; Linux: the bare name alone.
// Pure: takes PATHEXT's value instead of reading it.
std::vector<std::string> program_candidates(const std::string& program, Platform platform,
                                            const std::optional<std::string>& pathext,
                                            bool extensions_only = false);

// Splits a PATH value at ':' (Linux) or ';' (Windows); empty entries are dropped.
std::vector<std::filesystem::path> split_path_list(const std::string& value, Platform platform);

// The first regular executable file named `program` on PATH, Linux rules.
std::optional<std::filesystem::path> find_program(const std::string& program);

}  // namespace tallowick
