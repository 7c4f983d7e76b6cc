// The BDF 2.1 bitmap font: exactly the build's glyphs, each at its own size,
// with the same code points as the TrueType font.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "font_build/glyph_bitmap.h"

namespace tallowick {

// The whole file text. Fails only for a glyph size of 65536 or more.
Result<std::string> bdf_text(std::string_view font_name, uint32_t glyph_size,
                             std::span<const FontGlyph> glyphs);

// Writes bdf_text to `path` (created or truncated).
Status write_bdf(const std::filesystem::path& path, std::string_view font_name, uint32_t glyph_size,
                 std::span<const FontGlyph> glyphs);

}  // namespace tallowick
