// The build's products besides the two fonts: the glyph map, the sample text,
// one preview picture per glyph, and the paths of the font files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "font_build/glyph_bitmap.h"
#include "font_build/processed_glyph.h"
#include "install/glyph_lock_records.h"
#include "project/project.h"

namespace tallowick {

// The sample text without its final newline: standard glyphs as one line
// separated by single spaces, each grid as its own block of rows (two
// characters per logical cell), blocks separated by one empty line.
// `codepoints` holds one code point per glyph.
std::string build_glyph_sample_text(std::span<const ProcessedGlyph> glyphs,
                                    std::span<const uint32_t> codepoints);

// Writes the glyph map to `path` (created or truncated):
// "failed to serialize mapping" or "failed to write " + path.
Status write_glyph_map(const std::filesystem::path& path, const std::vector<MappingEntry>& entries);

// The bitmap as an 8-bit RGBA PNG: ink opaque black, the rest transparent.
// "failed to write " + path over "failed to save " + path over the encoder's error.
Status write_preview_image(const std::filesystem::path& path, const GlyphBitmap& bitmap);
// Every glyph's preview, as `dir`/<glyph name>.png, made on every core; fails
// as writing them one after the other would, with the first failing glyph.
Status write_preview_images(const std::filesystem::path& dir, std::span<const FontGlyph> glyphs);

// The output folder joined with font_file_stem(font_name) + ".ttf" / ".bdf".
std::filesystem::path ttf_output_path(const ProjectConfig& project);
std::filesystem::path bdf_output_path(const ProjectConfig& project);

}  // namespace tallowick
