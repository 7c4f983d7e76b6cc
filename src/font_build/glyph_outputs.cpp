#include "font_build/glyph_outputs.h"

#include "base/utf8.h"
#include "font_build/glyph_naming.h"
#include "imaging/png_writer.h"
#include "imaging/raster.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace {

void append_scalar_utf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;  // not a scalar value
  append_utf8(out, cp);
}

std::filesystem::path font_output_path(const ProjectConfig& project, const char* extension) {
  return project.out_dir / (font_file_stem(project.font_name) + extension);
}

}  // namespace

std::string build_glyph_sample_text(std::span<const ProcessedGlyph> glyphs,
                                    std::span<const uint32_t> codepoints) {
  std::vector<std::string> blocks;
  std::string line;
  size_t i = 0;
  while (i < glyphs.size()) {
    const ProcessedGlyph& first = glyphs[i];
    if (!first.composition) {
      if (!line.empty()) line += ' ';
      append_scalar_utf8(line, codepoints[i]);
      ++i;
      continue;
    }
    if (!line.empty()) blocks.push_back(std::move(line));
    line.clear();
    const GlyphComposition& grid = *first.composition;
    std::vector<std::string> rows(static_cast<size_t>(grid.rows));
    const uint64_t n = grid.rows * grid.cols;  // checked by the glyph sequences
    for (uint64_t k = 0; k < n && i + k < glyphs.size(); ++k) {
      const ProcessedGlyph& tile = glyphs[i + k];
      if (!tile.composition || tile.composition->rows != grid.rows ||
          tile.composition->cols != grid.cols || tile.source_key != first.source_key ||
          tile.composition->row >= rows.size()) {
        continue;
      }
      append_scalar_utf8(rows[tile.composition->row], codepoints[i + k]);
    }
    std::string block;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) block += '\n';
      block += rows[r];
    }
    blocks.push_back(std::move(block));
    i += static_cast<size_t>(n);
  }
  if (!line.empty()) blocks.push_back(std::move(line));
  std::string text;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (b > 0) text += "\n\n";
    text += blocks[b];
  }
  return text;
}

Status write_glyph_map(const std::filesystem::path& path,
                       const std::vector<MappingEntry>& entries) {
  const std::string text = TRY_CONTEXT(serialize_glyph_map(entries), "failed to serialize mapping");
  TRY_WRAP(write_whole_file(path, text), context_failed_to_write_path, path);
  return {};
}

Status write_preview_image(const std::filesystem::path& path, const GlyphBitmap& bitmap) {
  RgbaImage image{bitmap.width, bitmap.height,
                  std::vector<uint8_t>(static_cast<size_t>(bitmap.width) * bitmap.height * 4, 0)};
  for (size_t i = 0; i < bitmap.bytes.size() && i * 4 + 3 < image.pixels.size(); ++i) {
    if (bitmap.bytes[i] == 1) image.pixels[i * 4 + 3] = 255;
  }
  // Written directly with zlib: one preview per glyph through the general image
  // library would serialise the build's workers on its locks.
  auto encoded = encode_png_direct(image.width, image.height, 4, image.pixels);
  if (!encoded) {
    return fail(context_failed_to_write_path(
        context_failed_to_save_path(std::move(encoded).error(), path), path));
  }
  auto written = write_whole_file(path, *encoded);
  if (!written) {
    return fail(context_failed_to_write_path(
        context_failed_to_save_path(std::move(written).error(), path), path));
  }
  return {};
}

std::filesystem::path ttf_output_path(const ProjectConfig& project) {
  return font_output_path(project, ".ttf");
}

std::filesystem::path bdf_output_path(const ProjectConfig& project) {
  return font_output_path(project, ".bdf");
}

}  // namespace tallowick
