// PNG files of every layout the format allows, written byte by byte so that a
// test fixes exactly what the decoder reads: colour type, bit depth, palette
// and transparency chunks, Adam7 interlacing and an optional gamma chunk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick::testing {

struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
  uint8_t colour_type = 6;
  // 1, 2, 4, 8 or 16, as the colour type allows.
  uint8_t bit_depth = 8;
  bool interlaced = false;
  // width * height * channels samples, rows top first, each below 2^bit_depth
  // (palette indices for colour type 3).
  std::vector<uint16_t> samples;
  std::vector<std::array<uint8_t, 3>> palette;  // PLTE
  // tRNS: one alpha per palette entry (colour type 3), or the one transparent
  // grey level / RGB colour (colour types 0 and 2).
  std::vector<uint16_t> transparency;
  std::optional<uint32_t> gamma;  // gAMA, in units of 1/100000
};

// The channels a colour type stores per pixel.
uint32_t png_channels(uint8_t colour_type);

// The complete PNG file.
std::string png_file_bytes(const PngLayout& layout);

// One chunk as the file holds it: length, type, data and checksum.
std::string png_chunk(std::string_view type, std::string_view data);

// The length and type of a chunk that declares `declared` bytes of data, and
// nothing more: what a file that ends there holds of it.
std::string png_chunk_header(std::string_view type, uint32_t declared);

// The file with `chunks` (whole chunks) placed right after its header chunk.
std::string png_with_chunks_after_header(const std::string& file, std::string_view chunks);

// A layout filled with samples from a fixed pseudo-random sequence seeded by
// `seed`, reaching both ends of the sample range.
PngLayout patterned_png(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t bit_depth,
                        bool interlaced, uint32_t seed);

// The file of a small 16x16 8-bit grey picture patterned from `seed`: pictures
// of different seeds differ, so each makes a glyph of its own.
std::string small_picture_png(uint32_t seed);

}  // namespace tallowick::testing
