// The monochrome bitmap of one glyph, as the font writers and previews take it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallowick {

struct GlyphBitmap {
  // One byte per pixel, 0 (blank) or 1 (ink), row-major, top row first;
  // exactly width * height bytes.
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const GlyphBitmap&) const = default;
};

// A pixel is ink when its coverage is at least `threshold`; with `invert` every
// pixel is flipped afterwards (so threshold 0 with invert gives no ink at all).
GlyphBitmap threshold_coverage(std::span<const uint8_t> coverage, uint32_t width, uint32_t height,
                               uint8_t threshold, bool invert);
// The same bitmap, made in the coverage's own buffer: a build thresholds every
// glyph once and never reads its coverage again, so the bitmaps need no
// memory of their own.
GlyphBitmap threshold_coverage(std::vector<uint8_t>&& coverage, uint32_t width, uint32_t height,
                               uint8_t threshold, bool invert);

}  // namespace tallowick

namespace tallowick {

// One glyph as the font writers take it.
struct FontGlyph {
  std::string name;  // the glyph's name; used in debug messages and as the BDF char name
  uint32_t codepoint = 0;
  GlyphBitmap bitmap;
  // The picture the glyph comes from, as a failure to write it names it (the
  // glyph's name when empty).
  std::string picture = {};

  bool operator==(const FontGlyph&) const = default;
};

}  // namespace tallowick
