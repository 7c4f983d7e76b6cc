// Whole-file reads and writes of the build (output files are created or
// truncated in place). Errors carry the operating system's text only; callers
// add their context line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

// Creates or truncates the file and writes all bytes.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The whole file's bytes.
Result<std::vector<uint8_t>> read_binary_file(const std::filesystem::path& path);

}  // namespace tallowick
