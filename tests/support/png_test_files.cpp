/*
 * Writes PNG files chunk by chunk, with zlib used only for checksums and compression. A layout's
 * samples become raw scanlines, in one pass or in the seven of Adam7, which are compressed into a
 * single IDAT chunk between the header chunks and IEND. Other functions make patterned layouts, or
 * single chunks and bare chunk headers that a test can splice into a finished file.
 */
#include "support/png_test_files.h"

#include <zlib.h>

#include <stdexcept>
#include <string_view>

namespace tallowick::testing {
namespace {

// PNG stores its numbers high byte first: 13 becomes 00 00 00 0D.
void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void put_chunk(std::string& out, std::string_view type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, hence the joined body.
  const std::string body = std::string(type) + data;
  out += body;
  put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// The serialised, unfiltered scanlines of the sub-picture of pixels (x0 + i dx,
// y0 + j dy): a filter byte of 0 then the samples packed most significant first.
void append_pass(std::string& raw, const PngLayout& layout, uint32_t x0, uint32_t y0, uint32_t dx,
                 uint32_t dy) {
  const uint32_t channels = png_channels(layout.colour_type);
  for (uint32_t y = y0; y < layout.height; y += dy) {
    // A pass without columns adds nothing, not even filter bytes: at width 4 the pass starting at
    // x0 = 4 is empty.
    if (x0 >= layout.width) return;
    raw.push_back('\0');
    uint32_t acc = 0;
    int bits = 0;
    for (uint32_t x = x0; x < layout.width; x += dx) {
      for (uint32_t c = 0; c < channels; ++c) {
        // In bounds because png_file_bytes has checked the sample count before any pass runs.
        const uint16_t v = layout.samples[(size_t{y} * layout.width + x) * channels + c];
        if (layout.bit_depth == 16) {
          raw.push_back(static_cast<char>(v >> 8));
          raw.push_back(static_cast<char>(v));
        } else if (layout.bit_depth == 8) {
          raw.push_back(static_cast<char>(v));
        } else {
          // Samples must be below 2^bit_depth, or they would spill into their neighbours' bits. At
          // depth 2 the samples 1, 2, 3, 0 make 01101100, or 0x6C.
          acc = (acc << layout.bit_depth) | v;
          bits += layout.bit_depth;
          // Depths 1, 2 and 4 divide 8, so a byte fills up exactly and no sample straddles two.
          if (bits == 8) {
            raw.push_back(static_cast<char>(acc));
            acc = 0;
            bits = 0;
          }
        }
      }
    }
    // Each row ends on a whole byte, its last samples moved to the high bits: 1, 2, 3 at depth 2
    // leave 011011, written as 01101100.
    if (bits > 0) raw.push_back(static_cast<char>(acc << (8 - bits)));
  }
}

}  // namespace

uint32_t png_channels(uint8_t colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    // Grey (0) and palette (3) store one sample per pixel.
    default:
      return 1;
  }
}

std::string png_file_bytes(const PngLayout& layout) {
  if (layout.samples.size() !=
      size_t{layout.width} * layout.height * png_channels(layout.colour_type)) {
    throw std::invalid_argument("sample count does not match the picture");
  }
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, layout.width);
  put_u32(ihdr, layout.height);
  // The two zeros are the compression and filter methods, the only ones PNG defines here.
  ihdr += {static_cast<char>(layout.bit_depth), static_cast<char>(layout.colour_type), 0, 0,
           static_cast<char>(layout.interlaced ? 1 : 0)};
  put_chunk(out, "IHDR", ihdr);
  // The order of the chunks matters: gAMA must come before PLTE, PLTE before tRNS, and all of them
  // before IDAT.
  if (layout.gamma) {
    std::string gama;
    put_u32(gama, *layout.gamma);
    put_chunk(out, "gAMA", gama);
  }
  if (!layout.palette.empty()) {
    std::string plte;
    for (const auto& rgb : layout.palette) {
      for (uint8_t v : rgb) plte.push_back(static_cast<char>(v));
    }
    put_chunk(out, "PLTE", plte);
  }
  if (!layout.transparency.empty()) {
    std::string trns;
    for (uint16_t v : layout.transparency) {
      // Palette alphas take one byte each, while a grey level or colour takes two bytes per
      // channel whatever the bit depth.
      if (layout.colour_type == 3) {
        trns.push_back(static_cast<char>(v));
      } else {
        trns.push_back(static_cast<char>(v >> 8));
        trns.push_back(static_cast<char>(v));
      }
    }
    put_chunk(out, "tRNS", trns);
  }
  std::string raw;
  if (layout.interlaced) {
    // Each row is x0, y0, dx, dy, in the order a decoder expects the passes. On an 8x8 picture
    // they hold 1, 1, 2, 4, 8, 16 and 32 pixels, which makes all 64.
    static constexpr std::array<std::array<uint32_t, 4>, 7> kPasses{{{0, 0, 8, 8},
                                                                     {4, 0, 8, 8},
                                                                     {0, 4, 4, 8},
                                                                     {2, 0, 4, 4},
                                                                     {0, 2, 2, 4},
                                                                     {1, 0, 2, 2},
                                                                     {0, 1, 1, 2}}};
    for (const auto& [x0, y0, dx, dy] : kPasses) append_pass(raw, layout, x0, y0, dx, dy);
  } else {
    append_pass(raw, layout, 0, 0, 1, 1);
  }
  // Starts as the worst-case room for compress2, which replaces it with the length used; without
  // the resize below, IDAT would carry trailing zeros.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string idat(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(idat.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  idat.resize(size);
  put_chunk(out, "IDAT", idat);
  put_chunk(out, "IEND", "");
  return out;
}

PngLayout patterned_png(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t bit_depth,
                        bool interlaced, uint32_t seed) {
  // Palette, transparency and gamma stay empty, so a caller using colour type 3 has to add the
  // palette.
  PngLayout layout{width, height, colour_type, bit_depth, interlaced, {}, {}, {}, {}};
  const uint32_t top = (1u << bit_depth) - 1;
  uint32_t state = seed * 2654435761u + 1;
  const size_t count = size_t{width} * height * png_channels(colour_type);
  layout.samples.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same samples on every platform.
    state = state * 1664525u + 1013904223u;
    // Every eighth sample sits at an end of the range, so both ends occur.
    const uint32_t r = state >> 8;
    // At depth 2, top is 3: samples 0 and 1 of each eight are 0 and 3, and the rest are r % 4.
    const uint32_t v = i % 8 == 0 ? 0 : i % 8 == 1 ? top : r % (top + 1);
    layout.samples.push_back(static_cast<uint16_t>(v));
  }
  return layout;
}

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put_chunk(out, type, std::string(data));
  return out;
}

std::string png_chunk_header(std::string_view type, uint32_t declared) {
  std::string out;
  put_u32(out, declared);
  out += type;
  return out;
}

std::string png_with_chunks_after_header(const std::string& file, std::string_view chunks) {
  // The 12 bytes are the chunk's length, type and checksum, 4 each. A file shorter than these 33
  // bytes makes substr throw.
  constexpr size_t kAfterHeader = 8 + 12 + 13;  // signature, then IHDR's frame and data
  return file.substr(0, kAfterHeader) + std::string(chunks) + file.substr(kAfterHeader);
}

std::string small_picture_png(uint32_t seed) {
  return png_file_bytes(patterned_png(16, 16, 0, 8, false, seed));
}

}  // namespace tallowick::testing
