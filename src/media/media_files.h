// Small file helpers shared by the media modules. Errors carry the system's
// text ("<text> (os error N)") and no context; callers add theirs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

// The extension of a file name: the text after its last '.', none when there
// is no '.' or the only one leads the name. Raw bytes.
std::optional<std::string> file_name_extension(const std::filesystem::path& path);
// True when the file name's extension, ASCII letters lower-cased, is `lowered`.
bool has_extension(const std::filesystem::path& path, std::string_view lowered);

}  // namespace tallowick
