// One glyph bitmap as a TrueType outline, no hinting: the boundary of its ink,
// covering exactly the ink pixels, with few contours, so that a font engine
// draws it monochrome at small sizes too. Standard glyphs are centred in their box; grid
// tiles keep their place in the cell and may reach past its edges towards
// neighbouring tiles (edge bleed) so that neighbours overlap slightly instead
// of merely touching.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "font_build/glyph_bitmap.h"
#include "font_build/truetype_tables.h"
#include "project/manifest.h"

namespace tallowick {

// The bitmap edges a tile pushes outwards, and how far on each axis.
struct GlyphEdges {
  bool left = false;
  bool right = false;
  bool top = false;
  bool bottom = false;
  BleedLevel horizontal_bleed = BleedLevel::Off;
  BleedLevel vertical_bleed = BleedLevel::Off;

  bool operator==(const GlyphEdges&) const = default;
};

// One per written glyph. `centered`: the ink is centred in the glyph's box
// (standard glyphs); otherwise the bitmap keeps its place in the cell (tiles).
struct GlyphEdgeBleed {
  bool centered = true;
  std::optional<GlyphEdges> edges;

  bool operator==(const GlyphEdgeBleed&) const = default;
};

// The most font units per em a font engine opens a font with.
inline constexpr uint32_t kEmMax = 16384;

// Font units derived from the glyph size: 16 units per pixel, or for a glyph
// size above 1,024 the most whole units per pixel that keep the em within
// kEmMax.
struct TtfMetrics {
  uint32_t units_per_pixel = 0;
  uint32_t em = 0;
  int32_t descent = 0;
  int32_t ascent = 0;
  uint32_t half_width = 0;  // pixels: the .notdef and space width
};
TtfMetrics ttf_metrics(uint32_t glyph_size);

// Horizontal and vertical bleed in font units for a glyph of `height` pixels;
// 0 on an axis whose level is off.
struct BleedAmounts {
  int32_t horizontal = 0;
  int32_t vertical = 0;
  bool operator==(const BleedAmounts&) const = default;
};
Result<BleedAmounts> bleed_amounts(uint32_t em, uint32_t height, const GlyphEdges& edges);

struct GlyphPoint {
  int16_t x = 0;
  int16_t y = 0;
  bool operator==(const GlyphPoint&) const = default;
};

// Moves every point by (dx, dy); fails at the first coordinate that leaves the
// signed 16-bit range.
Status offset_glyph_points(std::vector<GlyphPoint>& points, int32_t dx, int32_t dy);

// FreeType, which fontconfig, cairo, pango and terminals draw fonts with,
// refuses a simple glyph of 4,095 contours or more, and one of more than
// 32,756 points (its points and four metric points, rounded up to a multiple
// of eight, must stay within 32,767).
inline constexpr size_t kDrawnContoursMax = 4094;
inline constexpr size_t kDrawnPointsMax = 32756;

// The outline of the boundary between ink and no ink: one contour round each
// connected area of ink and one round each hole in it, clockwise round ink and
// anticlockwise round holes, each from its top left corner, with a point only
// where the boundary turns. Where pixels touch only at a corner, the thinner
// pair there is joined (a thin line of ink, or a thin gap, stays whole); an
// outline so made with more contours or points than a glyph can be drawn with
// is made again with all ink pairs joined, then all parted, and the first of
// them that can be drawn is written. None: the glyph fails, naming `picture`.
Result<TtfGlyph> glyph_outline_from_bitmap(const GlyphBitmap& bitmap, bool mapped,
                                           uint32_t codepoint, uint16_t em, int16_t ascent,
                                           int16_t descender, uint16_t advance_width,
                                           const GlyphEdgeBleed& bleed,
                                           std::string_view picture = {});

// The size of the `glyf` record glyph_outline_from_bitmap makes of `bitmap`:
// 0 without ink, else 12 bytes, 2 per contour and 5 per point of its outline
// (also when that outline is too detailed to write).
size_t glyf_record_size(const GlyphBitmap& bitmap);

// glyph_outline_from_bitmap with the record written into `record`, which holds
// exactly glyf_record_size(bitmap) bytes; the glyph's `data` stays empty.
Result<TtfGlyph> glyph_outline_into(std::span<uint8_t> record, const GlyphBitmap& bitmap,
                                    bool mapped, uint32_t codepoint, uint16_t em, int16_t ascent,
                                    int16_t descender, uint16_t advance_width,
                                    const GlyphEdgeBleed& bleed, std::string_view picture = {});

}  // namespace tallowick
