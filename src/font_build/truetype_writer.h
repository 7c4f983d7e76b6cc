// The project's TrueType font: glyph 0 (.notdef), a blank space at U+0020, then
// one glyph per input bitmap, as plain outlines without hinting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "font_build/byte_writer.h"
#include "font_build/glyph_bitmap.h"
#include "font_build/truetype_outlines.h"

namespace tallowick {

// The whole font file in memory. `identity` (the project id) goes into the
// unique identifier of the name table; `bleeds` has one entry per glyph.
Result<Bytes> encode_ttf(std::string_view font_name, std::string_view identity, uint32_t glyph_size,
                         std::span<const FontGlyph> glyphs, std::span<const GlyphEdgeBleed> bleeds);

// encode_ttf's bytes written to `path` (created or truncated) as they are
// made, by several threads, without holding the whole font in memory. A
// failure removes the half-written file.
Status write_ttf(const std::filesystem::path& path, std::string_view font_name,
                 std::string_view identity, uint32_t glyph_size, std::span<const FontGlyph> glyphs,
                 std::span<const GlyphEdgeBleed> bleeds);

}  // namespace tallowick
