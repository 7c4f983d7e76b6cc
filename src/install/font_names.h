// The family name stored in a TrueType or OpenType file, as the font registration
// and the fontconfig file use it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// The family name of face 0: the text of the first naming-table record (in table
// order) whose name ID is 1, when that record is decodable (Unicode platform, or
// Windows platform with encoding 0 or 1, read as big-endian UTF-16) and not blank.
// A later record is never consulted. The text is returned untrimmed.
// Failures: "failed to read font metadata from <path>", "failed to parse font
// metadata from <path>" (each over its cause), "font <path> has no readable family name".
Result<std::string> read_font_family_name(const std::filesystem::path& path);

// The same for font bytes already in memory; `path` only words the messages.
Result<std::string> font_family_name_from_bytes(std::string_view bytes,
                                                const std::filesystem::path& path);

}  // namespace tallowick
