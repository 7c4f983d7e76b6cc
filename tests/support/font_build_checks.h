// Independent checks of built fonts for the font build's tests: FreeType
// rendering, ots-sanitize, fontTools and fc-query. A missing tool fails the
// check (the set-up script installs them); nothing here skips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "font_build/glyph_bitmap.h"

namespace tallowick::testing {

// One glyph as FreeType rendered it, monochrome: one byte (0/1) per pixel.
struct RenderedGlyph {
  GlyphBitmap bitmap;
  int left = 0;      // bitmap_left
  int top = 0;       // bitmap_top
  int advance = 0;   // pixels
  int ascender = 0;  // face size metrics, pixels
  uint32_t units_per_em = 0;
};

// Loads `font` (TrueType or BDF) with FreeType, selects its Unicode charmap,
// and renders `codepoint` monochrome without hinting at `pixel_size` (the
// nearest fixed size for a bitmap font). nullopt when the code point has no glyph;
// an error text when FreeType fails.
struct RenderOutcome {
  std::optional<RenderedGlyph> glyph;
  std::string error;
};
RenderOutcome freetype_render(const std::filesystem::path& font, uint32_t pixel_size,
                              uint32_t codepoint);
// The same for the glyph of id `glyph_index` (0 is the .notdef).
RenderOutcome freetype_render_index(const std::filesystem::path& font, uint32_t pixel_size,
                                    uint32_t glyph_index);

// Loads every glyph of the TrueType `font` with FreeType at each of
// `pixel_sizes`, hinted and without hinting, and renders it anti-aliased and
// monochrome (each mode loading for its target): one line per glyph, size and
// mode FreeType refuses, "glyph " + id + " at " + size + " px: " + mode + " " +
// "load" or "render" + " error 0x" + FreeType's error code in hex; "" when
// every glyph loads and renders.
std::string freetype_refused_glyphs(const std::filesystem::path& font,
                                    const std::vector<uint32_t>& pixel_sizes);
std::string freetype_refused_glyphs(const std::filesystem::path& font, uint32_t pixel_size);

// The bitmap cut down to the bounding box of its ink (0 x 0 when it has none).
GlyphBitmap crop_to_ink(const GlyphBitmap& bitmap);

// A deterministic speckled bitmap (ink 1, about seven pixels in sixteen).
GlyphBitmap speckle(uint32_t width, uint32_t height, uint32_t seed);

// The bitmap as text rows of '#' and '.', for readable failures.
std::string bitmap_picture(const GlyphBitmap& bitmap);

struct ToolResult {
  bool ok = false;
  std::string output;       // standard output
  std::string diagnostics;  // standard error, or why the tool could not run
};
// ots-sanitize on the file.
ToolResult ots_sanitize(const std::filesystem::path& font);
// fontTools loads the file with checksums checked; `output` is its best cmap's
// code points in decimal, one per line, ascending.
ToolResult fonttools_best_cmap(const std::filesystem::path& font);
// fc-query's charset of the file (its %{charset} format).
ToolResult fc_query_charset(const std::filesystem::path& font);
// The charset text fc-query prints for these code points: lower-case hex
// ranges "a-b" or singles, separated by spaces.
std::string fontconfig_charset_text(const std::set<uint32_t>& codepoints);

}  // namespace tallowick::testing
