/*
 * Renders a grid picture once as a whole and cuts the coverage into tiles, two per logical cell,
 * so both halves of a cell come from one render. split_grid_tiles hashes the source bytes, doubles
 * the column count, renders, then copies the pixel rows of each tile out of the row-major buffer
 * and stamps it with a fingerprint of the file hash and its place. With the debug log on, the
 * finished tiles are pasted together again and outlined, which shows how the cuts lie. Offsets are
 * worked out in 64 bits, and the pasting helpers saturate their sizes instead of wrapping.
 */
#include "font_build/compose.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/fnv1a.h"
#include "media/media_files.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"
#include "project/pipeline_debug.h"

namespace tallowick {
namespace {

// Held in 64 bits so that 64-bit products are compared with it before anything is narrowed.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// Feeds the value lowest byte first by shifting, so the hash does not depend on the host's byte
// order: 0x0102 goes in as 02 01 and six zero bytes.
uint64_t fnv_continue_u64(uint64_t hash, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return fnv1a64(bytes, hash);
}

// An overflowing product becomes the largest uint64_t; a wrapped one could look like a small,
// valid size.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

}  // namespace

// The order of the four values is part of the result: changing it would give different
// fingerprints for unchanged pictures. Only the file hash and the grid place enter, not the tile's
// pixels, so two blank tiles of one grid are still hashed from different input.
std::string grid_tile_fingerprint(uint64_t file_hash, uint64_t rows, uint64_t emitted_cols,
                                  uint64_t row, uint64_t col) {
  uint64_t hash = file_hash;
  for (const uint64_t value : {rows, emitted_cols, row, col}) hash = fnv_continue_u64(hash, value);
  return fmt::format("fnv1a64:{:016x}", hash);
}

// Integer division rounds down, so size 15 gives 7; the floor of 1 keeps size 1 from giving a tile
// without pixels.
uint32_t grid_tile_width(uint32_t glyph_size) { return std::max<uint32_t>(1, glyph_size / 2); }

// The column is the emitted one, not the logical one: row 1, column 4 of a grid with 2 rows and 3
// logical columns gives "#compose:2x6:1:4" after the source key, the left half of the third cell.
std::string grid_tile_key(std::string_view source_key, uint64_t rows, uint64_t emitted_cols,
                          uint64_t row, uint64_t col) {
  return fmt::format("{}#compose:{}x{}:{}:{}", source_key, rows, emitted_cols, row, col);
}

Result<std::vector<GridTile>> split_grid_tiles(const std::filesystem::path& source_path,
                                               std::string_view source_key, uint64_t rows,
                                               uint64_t cols, uint32_t glyph_size, FitMode fit) {
  if (rows == 0 || cols == 0) return fail("composition rows/cols must be > 0");
  if (glyph_size == 0) return fail("glyph_size must be > 0");
  // The bytes are hashed and dropped before the picture is read again to decode.
  const uint64_t hash = fnv1a64(TRY(read_source_file(source_path)));
  // Checked before the doubling below, which could otherwise wrap to a small column count.
  if (cols > std::numeric_limits<uint64_t>::max() / 2) {
    return fail("composition emitted cols overflow");
  }
  const uint64_t emitted = cols * 2;
  const uint32_t tile_width = grid_tile_width(glyph_size);
  const uint32_t tile_height = glyph_size;
  const CoverageMap grid =
      TRY(render_grid_source(source_path, rows, emitted, tile_width, tile_height, source_key, fit));
  if (emitted > kU32Max) return fail("composition cols overflow u32");
  // Both factors fit in 32 bits here, so the 64-bit product cannot wrap before it is compared.
  if (emitted * tile_width > kU32Max) return fail("composition grid width overflow");
  const uint64_t grid_width = emitted * tile_width;

  const bool debug = pipeline_debug_enabled();

  std::vector<GridTile> tiles;
  // Only a hint, capped at 65536 tiles so that a huge grid does not reserve all its memory up
  // front; beyond that the vector grows as tiles are added.
  tiles.reserve(static_cast<size_t>(std::min<uint64_t>(saturating_mul(rows, emitted), 1 << 16)));
  for (uint64_t r = 0; r < rows; ++r) {
    if (r > kU32Max) return fail("composition row overflow u32");
    if (r * tile_height > kU32Max) return fail("composition y offset overflow");
    const uint64_t y = r * tile_height;
    for (uint64_t e = 0; e < emitted; ++e) {
      if (e * tile_width > kU32Max) return fail("composition x offset overflow");
      const uint64_t x = e * tile_width;
      GridTile tile;
      tile.rows = rows;
      tile.cols = emitted;
      tile.row = r;
      tile.col = e;
      tile.width = tile_width;
      tile.height = tile_height;
      tile.coverage.reserve(static_cast<size_t>(tile_width) * tile_height);
      for (uint32_t t = 0; t < tile_height; ++t) {
        // Start of pixel row t of this tile in the whole grid. With 4 emitted columns of 8x16
        // tiles the grid is 32 wide; tile (1, 2) has y = 16 and x = 16, so its row 3 starts at (16
        // + 3) * 32 + 16 = 624.
        const auto from = grid.data.begin() + static_cast<long>((y + t) * grid_width + x);
        tile.coverage.insert(tile.coverage.end(), from, from + tile_width);
      }
      if (debug) {
        // Even emitted columns are left halves, odd ones right halves: e = 5 is the right half of
        // logical column 2, written as c3 in the artefact name, which counts from 1.
        const char* half = e % 2 == 0 ? "l" : "r";
        debug_artifact_coverage("08_grid_tile_coverage",
                                fmt::format("{}_r{}_c{}_{}", source_key, r + 1, e / 2 + 1, half),
                                tile_width, tile_height, tile.coverage);
        debug_event("grid.tile",
                    fmt::format("source={} tile=({},{}) logical_col={} half={} offset=({}, {}) "
                                "size={}x{}",
                                source_key, r, e, e / 2, half, x, y, tile_width, tile_height));
      }
      tile.image_fingerprint = grid_tile_fingerprint(hash, rows, emitted, r, e);
      tiles.push_back(std::move(tile));
    }
  }
  if (rows > kU32Max) return fail("composition rows overflow u32");
  if (rows * tile_height > kU32Max) return fail("composition grid height overflow");
  if (debug) {
    const uint64_t grid_height = rows * tile_height;
    std::vector<uint8_t> assembled =
        assemble_grid_tiles(tiles, rows, emitted, tile_width, tile_height);
    debug_artifact_coverage("09_grid_tiles_assembled", source_key,
                            static_cast<uint32_t>(grid_width), static_cast<uint32_t>(grid_height),
                            assembled);
    // The outlines are painted over the same buffer, so the plain picture has to be written out
    // before this call.
    draw_grid_tile_borders(assembled, rows, emitted, tile_width, tile_height);
    debug_artifact_coverage("10_grid_tiles_assembled_bordered", source_key,
                            static_cast<uint32_t>(grid_width), static_cast<uint32_t>(grid_height),
                            assembled);
    debug_event("grid.assembled",
                fmt::format("source={} logical={}x{} emitted={}x{} size={}x{}", source_key, rows,
                            cols, rows, emitted, grid_width, grid_height));
  }
  return tiles;
}

// Tiles are placed by their own row and col, so their order in the span matters only where two
// share a place: the later one wins. Cells without a tile stay 0.
std::vector<uint8_t> assemble_grid_tiles(std::span<const GridTile> tiles, uint64_t rows,
                                         uint64_t emitted_cols, uint32_t tile_width,
                                         uint32_t tile_height) {
  const uint64_t width = saturating_mul(emitted_cols, tile_width);
  const uint64_t height = saturating_mul(rows, tile_height);
  const uint64_t size = saturating_mul(width, height);
  std::vector<uint8_t> canvas(static_cast<size_t>(size), 0);
  for (const GridTile& tile : tiles) {
    for (uint64_t t = 0; t < tile_height; ++t) {
      const uint64_t source = t * tile_width;
      // Rows are read with the tile_width passed in, not the tile's own width, so the stored size
      // is checked before copying.
      if (source + tile_width > tile.coverage.size()) continue;
      const uint64_t y = tile.row * tile_height + t;
      const uint64_t x = tile.col * tile_width;
      if (y >= height || x + tile_width > width) continue;
      std::copy_n(tile.coverage.begin() + static_cast<long>(source), tile_width,
                  canvas.begin() + static_cast<long>(y * width + x));
    }
  }
  return canvas;
}

void draw_grid_tile_borders(std::vector<uint8_t>& coverage, uint64_t rows, uint64_t emitted_cols,
                            uint32_t tile_width, uint32_t tile_height) {
  // With width 0, `right` would be left - 1, which wraps to a huge value in the first column.
  if (tile_width == 0) return;
  const uint64_t width = saturating_mul(emitted_cols, tile_width);
  const uint64_t height = saturating_mul(rows, tile_height);
  // An exact size match keeps the indexes below inside the buffer.
  if (saturating_mul(width, height) != coverage.size() || tile_height == 0) return;
  for (uint64_t i = 0; i < rows; ++i) {
    for (uint64_t j = 0; j < emitted_cols; ++j) {
      const uint64_t left = j * tile_width;
      // Edges are inclusive and belong to their own tile, so neighbours make a line two pixels
      // thick: with width 8 the first tile ends at x = 7 and the next starts at 8.
      const uint64_t right = left + tile_width - 1;
      const uint64_t top = i * tile_height;
      const uint64_t bottom = top + tile_height - 1;
      for (uint64_t x = left; x <= right; ++x) {
        coverage[top * width + x] = 255;
        coverage[bottom * width + x] = 255;
      }
      for (uint64_t y = top; y <= bottom; ++y) {
        coverage[y * width + left] = 255;
        coverage[y * width + right] = 255;
      }
    }
  }
}

}  // namespace tallowick
