// Whole-file writes of the build (output files are created or
// truncated in place). Errors carry the operating system's text only; callers
// add their context line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// Creates or truncates the file and writes all bytes.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace tallowick
