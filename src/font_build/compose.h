// Grid tiles: a grid source rendered once as a whole and cut into R rows of
// 2C half-width tiles (each logical cell is a left and a right half), each
// `glyph_size` pixels high.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/image_pipeline.h"

namespace tallowick {

struct GridTile {
  std::vector<uint8_t> coverage;  // width x height, row-major
  std::string image_fingerprint;  // file hash continued with R, 2C, row, col
  uint64_t rows = 0;              // R
  uint64_t cols = 0;              // 2C, the emitted columns
  uint64_t row = 0;
  uint64_t col = 0;
  uint32_t width = 0;   // max(1, glyph_size / 2)
  uint32_t height = 0;  // glyph_size

  bool operator==(const GridTile&) const = default;
};

// max(1, glyph_size / 2).
uint32_t grid_tile_width(uint32_t glyph_size);

// source key + "#compose:" + R + "x" + emitted columns + ":" + row + ":" + column.
std::string grid_tile_key(std::string_view source_key, uint64_t rows, uint64_t emitted_cols,
                          uint64_t row, uint64_t col);

// A tile's fingerprint: the source file's 64-bit FNV-1a hash continued with R,
// the emitted columns, the row and the column (each 8 bytes little-endian).
std::string grid_tile_fingerprint(uint64_t file_hash, uint64_t rows, uint64_t emitted_cols,
                                  uint64_t row, uint64_t col);

// Renders the source into the whole grid and cuts it, row by row and left to
// right. Writes the grid's debug events and artefacts while the debug log is on.
Result<std::vector<GridTile>> split_grid_tiles(const std::filesystem::path& source_path,
                                               std::string_view source_key, uint64_t rows,
                                               uint64_t cols, uint32_t glyph_size, FitMode fit);

// A W x H coverage (W, H computed with saturation) with every tile pasted at
// its origin; rows that would leave the canvas or that a tile does not hold are
// skipped.
std::vector<uint8_t> assemble_grid_tiles(std::span<const GridTile> tiles, uint64_t rows,
                                         uint64_t emitted_cols, uint32_t tile_width,
                                         uint32_t tile_height);

// Paints the outline of every tile cell with 255, in place; does nothing when
// the tile width is 0 or the coverage is not exactly W x H.
void draw_grid_tile_borders(std::vector<uint8_t>& coverage, uint64_t rows, uint64_t emitted_cols,
                            uint32_t tile_width, uint32_t tile_height);

}  // namespace tallowick
