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

// 64-bit FNV-1a over `bytes`, continuing from `hash`.
inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
uint64_t fnv1a64(std::span<const uint8_t> bytes, uint64_t hash = kFnvOffsetBasis);

// Lossy UTF-8: every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Unicode White_Space.
bool is_unicode_white_space(char32_t c);
// Trims Unicode white space off both ends of valid UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

}  // namespace tallowick
