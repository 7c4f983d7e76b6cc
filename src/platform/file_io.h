// Whole-file reading shared by every area. Errors carry the operating system's
// text only ("<text> (os error N)"); callers add their context line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tallowick {

// The whole file's bytes. A folder fails with the system's "is a directory" error.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The same bytes as unsigned octets, for binary decoders.
Result<std::vector<uint8_t>> read_file_byte_vector(const std::filesystem::path& path);

}  // namespace tallowick
