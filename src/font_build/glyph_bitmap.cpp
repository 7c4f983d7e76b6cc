/*
 * Turns 8-bit coverage into one-byte-per-pixel ink flags, either into a new buffer or in place.
 * With threshold 128, a value of 128 gives 1 and 127 gives 0; invert swaps the two.
 */
#include "font_build/glyph_bitmap.h"

namespace tallowick {

GlyphBitmap threshold_coverage(std::span<const uint8_t> coverage, uint32_t width, uint32_t height,
                               uint8_t threshold, bool invert) {
  GlyphBitmap bitmap{{}, width, height};
  bitmap.bytes.reserve(coverage.size());
  const uint8_t ink = invert ? 0 : 1;
  for (const uint8_t value : coverage) {
    bitmap.bytes.push_back(value >= threshold ? ink : static_cast<uint8_t>(1 - ink));
  }
  return bitmap;
}

GlyphBitmap threshold_coverage(std::vector<uint8_t>&& coverage, uint32_t width, uint32_t height,
                               uint8_t threshold, bool invert) {
  GlyphBitmap bitmap{std::move(coverage), width, height};
  // A moved-from vector has no specified content; this leaves the caller's definitely empty.
  coverage.clear();
  const uint8_t ink = invert ? 0 : 1;
  for (uint8_t& value : bitmap.bytes) {
    value = value >= threshold ? ink : static_cast<uint8_t>(1 - ink);
  }
  return bitmap;
}

}  // namespace tallowick
