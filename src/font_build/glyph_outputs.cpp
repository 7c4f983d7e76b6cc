/*
 * Turns the processed glyphs and their code points into the sample text, the glyph map and the
 * preview pictures. The sample text is returned to the caller; the rest goes to files. Single and
 * bulk previews share one encoder and one error wrapping. In bulk, parallel workers encode and
 * hand each PNG to one writer, and both sides consult a shared index of the lowest failure.
 */
#include "font_build/glyph_outputs.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "base/utf8.h"
#include "font_build/glyph_naming.h"
#include "font_build/parallel.h"
#include "font_build/turn_writer.h"
#include "imaging/png_writer.h"
#include "imaging/raster.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace {

// A value that is no scalar adds nothing to `out`, since encoding it would make the text invalid
// UTF-8.
void append_scalar_utf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;  // not a scalar value
  append_utf8(out, cp);
}

std::filesystem::path font_output_path(const ProjectConfig& project, const char* extension) {
  return project.out_dir / (font_file_stem(project.font_name) + extension);
}

}  // namespace

// `codepoints` is indexed without a check, so it must be at least as long as `glyphs`. Standard
// glyphs gather in `line` until a grid ends it: a and b, a 2x2 grid c d e f, then g give the
// blocks "a b", "cd" over "ef", and "g".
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
    // A moved-from string has an unspecified value, so it is emptied before it gathers the next
    // standard glyphs.
    line.clear();
    const GlyphComposition& grid = *first.composition;
    std::vector<std::string> rows(static_cast<size_t>(grid.rows));
    const uint64_t n = grid.rows * grid.cols;  // checked by the glyph sequences
    for (uint64_t k = 0; k < n && i + k < glyphs.size(); ++k) {
      const ProcessedGlyph& tile = glyphs[i + k];
      // A tile that does not match the grid is left out, though its place still counts towards n.
      // The column is not looked at, so each row's tiles must already stand in column order.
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

namespace {

// The preview's pixels: ink opaque black, the rest transparent.
Result<std::vector<uint8_t>> encode_preview(const GlyphBitmap& bitmap) {
  RgbaImage image{bitmap.width, bitmap.height,
                  std::vector<uint8_t>(static_cast<size_t>(bitmap.width) * bitmap.height * 4, 0)};
  // Pixel i owns bytes 4i to 4i + 3 and only its alpha is set: i = 2 writes byte 11.
  for (size_t i = 0; i < bitmap.bytes.size() && i * 4 + 3 < image.pixels.size(); ++i) {
    if (bitmap.bytes[i] == 1) image.pixels[i * 4 + 3] = 255;
  }
  // Written directly with zlib: one preview per glyph through the general image
  // library would serialise the build's workers on its locks.
  return encode_png_direct(image.width, image.height, 4, image.pixels);
}

Error preview_failure(Error cause, const std::filesystem::path& path) {
  return context_failed_to_write_path(context_failed_to_save_path(std::move(cause), path), path);
}

}  // namespace

Status write_preview_image(const std::filesystem::path& path, const GlyphBitmap& bitmap) {
  auto encoded = encode_preview(bitmap);
  if (!encoded) return fail(preview_failure(std::move(encoded).error(), path));
  auto written = write_whole_file(path, *encoded);
  if (!written) return fail(preview_failure(std::move(written).error(), path));
  return {};
}

Status write_preview_images(const std::filesystem::path& dir, std::span<const FontGlyph> glyphs) {
  // Each glyph's failure is kept; the first in glyph order is the one
  // reported, and glyphs after a failure are passed over.
  std::vector<std::optional<Error>> failures(glyphs.size());
  // The glyph count stands for no failure. The failure state is declared before the writer, whose
  // callback refers to it, so it outlives the writer.
  std::atomic<size_t> first_failure{glyphs.size()};
  std::mutex failing;
  auto failed = [&](size_t i, Error error) {
    // The lock joins the comparison and the store; without it, two failures at once could leave
    // the higher index standing.
    std::lock_guard lock(failing);
    failures[i] = std::move(error);
    if (i < first_failure.load()) first_failure.store(i);
  };
  auto path_of = [&](size_t i) { return dir / (glyphs[i].name + ".png"); };
  // Files are created one at a time (in one folder they take turns in the
  // system anyway) while the other workers encode.
  TurnWriter writer(
      [&](size_t i, uint64_t, std::span<const uint8_t> png) {
        if (i > first_failure.load()) return;
        auto written = write_whole_file(path_of(i), png);
        if (!written) failed(i, preview_failure(std::move(written).error(), path_of(i)));
      },
      size_t{4} << 20);
  TRY(parallel_for_each_index(glyphs.size(), [&](size_t i) -> Status {
    // Only glyphs after the lowest failure so far are skipped: once 7 has failed, 3 is still tried
    // and, if it fails too, takes its place.
    if (i > first_failure.load()) return {};
    auto encoded = encode_preview(glyphs[i].bitmap);
    if (!encoded) {
      failed(i, preview_failure(std::move(encoded).error(), path_of(i)));
      return {};
    }
    writer.submit(i, 0, *encoded);
    return {};
  }));
  const size_t first = first_failure.load();
  // `failed` fills the slot before it lowers the index, so an index below the count has an error
  // to move out.
  if (first < glyphs.size()) return fail(std::move(*failures[first]));
  return {};
}

std::filesystem::path ttf_output_path(const ProjectConfig& project) {
  return font_output_path(project, ".ttf");
}

std::filesystem::path bdf_output_path(const ProjectConfig& project) {
  return font_output_path(project, ".bdf");
}

}  // namespace tallowick
