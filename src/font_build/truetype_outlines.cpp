#include "font_build/truetype_outlines.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "project/error_contexts.h"

namespace tallowick {
namespace {

constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

bool fits_i32(int64_t v) { return v >= kI32Min && v <= kI32Max; }
bool fits_i16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

int16_t saturate_i16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

Result<int32_t> bleed_for(BleedLevel level, int32_t base, const char* overflow_text) {
  switch (level) {
    case BleedLevel::Off:
      return 0;
    case BleedLevel::Weak:
      return base;
    case BleedLevel::Strong:
      if (static_cast<int64_t>(base) * 2 > INT16_MAX) return fail(overflow_text);
      return base * 2;
  }
  return 0;
}

// A centring shift of exactly half a pixel would put pixel centres exactly on
// the contours' edges, and a rasteriser rendering at one pixel per bitmap pixel
// would then draw every ink column (or row) one pixel wider than the bitmap.
// Such a shift moves half a pixel towards zero; every other shift stays.
int32_t avoid_half_pixel(int32_t shift, int32_t pixel) {
  if (pixel % 2 != 0 || shift % pixel == 0) return shift;
  const int32_t rest = shift % pixel;  // same sign as shift
  if (rest == pixel / 2) return shift - pixel / 2;
  if (rest == -pixel / 2) return shift + pixel / 2;
  return shift;
}

struct Box {
  int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

size_t record_size(size_t points, size_t contours) { return 10 + contours * 2 + 2 + points * 5; }

// Writes the record, record_size(points, contours) bytes, at `at`.
void encode_glyf_record(const std::vector<GlyphPoint>& points,
                        const std::vector<uint16_t>& end_points, const Box& box, uint8_t* at) {
  auto u16 = [&at](uint16_t v) {
    *at++ = static_cast<uint8_t>(v >> 8);
    *at++ = static_cast<uint8_t>(v);
  };
  u16(static_cast<uint16_t>(end_points.size()));
  u16(static_cast<uint16_t>(box.x_min));
  u16(static_cast<uint16_t>(box.y_min));
  u16(static_cast<uint16_t>(box.x_max));
  u16(static_cast<uint16_t>(box.y_max));
  for (const uint16_t end : end_points) u16(end);
  u16(0);                                              // instructionLength
  at = std::fill_n(at, points.size(), uint8_t{0x01});  // on curve, long vectors
  int32_t previous = 0;
  for (const GlyphPoint& p : points) {
    u16(static_cast<uint16_t>(saturate_i16(p.x - previous)));
    previous = p.x;
  }
  previous = 0;
  for (const GlyphPoint& p : points) {
    u16(static_cast<uint16_t>(saturate_i16(p.y - previous)));
    previous = p.y;
  }
}

}  // namespace

TtfMetrics ttf_metrics(uint32_t glyph_size) {
  TtfMetrics m;
  m.em = glyph_size * 16;
  m.descent = static_cast<int32_t>((m.em + 2) / 5);
  m.ascent = static_cast<int32_t>(m.em) - m.descent;
  m.half_width = std::max<uint32_t>(1, glyph_size / 2);
  return m;
}

Result<BleedAmounts> bleed_amounts(uint32_t em, uint32_t height, const GlyphEdges& edges) {
  const int32_t upp = height == 0 ? 0 : static_cast<int32_t>(em / height);
  const int32_t base_h = std::max({static_cast<int32_t>(em / 24), upp, 1});
  const int32_t base_v = std::max({static_cast<int32_t>(em / 16), upp, 1});
  BleedAmounts amounts;
  amounts.horizontal = TRY(
      bleed_for(edges.horizontal_bleed, base_h, "TTF horizontal edge bleed overflowed i16 range"));
  amounts.vertical =
      TRY(bleed_for(edges.vertical_bleed, base_v, "TTF vertical edge bleed overflowed i16 range"));
  return amounts;
}

Status offset_glyph_points(std::vector<GlyphPoint>& points, int32_t dx, int32_t dy) {
  for (GlyphPoint& p : points) {
    // Checked here, so the out-of-line check that words the failure runs only
    // for a point that fails it.
    const int64_t x = static_cast<int64_t>(p.x) + dx;
    const int64_t y = static_cast<int64_t>(p.y) + dy;
    if (fits_i16(x) && fits_i16(y)) {
      p.x = static_cast<int16_t>(x);
      p.y = static_cast<int16_t>(y);
      continue;
    }
    p.x = TRY(context_value_overflowed_i16_range(static_cast<int64_t>(p.x) + dx,
                                                 "x coordinate after TTF centering"));
    p.y = TRY(context_value_overflowed_i16_range(static_cast<int64_t>(p.y) + dy,
                                                 "y coordinate after TTF centering"));
  }
  return {};
}

namespace {

// The outline of `bitmap`; its record is written at `record` when given (of
// exactly the record's size), else into the glyph's own `data`.
Result<TtfGlyph> outline(std::optional<std::span<uint8_t>> record, const GlyphBitmap& bitmap,
                         bool mapped, uint32_t codepoint, uint16_t em, int16_t ascent,
                         int16_t descender, uint16_t advance_width, const GlyphEdgeBleed& bleed) {
  const uint32_t width = bitmap.width;
  const uint32_t height = bitmap.height;
  if (width == 0 || height == 0) return fail("glyph bitmap size must be > 0 for TTF export");
  const uint64_t expected = static_cast<uint64_t>(width) * height;
  if (bitmap.bytes.size() != expected) {
    return fail(fmt::format("glyph bitmap pixel count mismatch: expected {}, got {}", expected,
                            bitmap.bytes.size()));
  }
  const int64_t upp = em / height;
  if (upp >= 32768) return fail("invalid pixel scaling for TTF export");

  BleedAmounts bleed_units;
  if (bleed.edges) bleed_units = TRY(bleed_amounts(em, height, *bleed.edges));

  const auto ink = static_cast<size_t>(
      std::count_if(bitmap.bytes.begin(), bitmap.bytes.end(), [](uint8_t b) { return b != 0; }));
  std::vector<GlyphPoint> points;
  std::vector<uint16_t> end_points;
  points.reserve(ink * 4);
  end_points.reserve(ink);
  Box box{INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN};
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      if (bitmap.bytes[static_cast<size_t>(r) * width + c] == 0) continue;
      if (c > kI32Max) return fail("x coordinate overflow in TTF export");
      if (r > kI32Max) return fail("y coordinate overflow in TTF export");
      int64_t x0 = static_cast<int64_t>(c) * upp;
      int64_t x1 = x0 + upp;
      if (!fits_i32(x0) || !fits_i32(x1)) return fail("x coordinate overflow in TTF export");
      const int64_t r_units = static_cast<int64_t>(r) * upp;
      int64_t top = static_cast<int64_t>(em) - r_units;
      int64_t bottom = top - upp;
      if (!fits_i32(r_units) || !fits_i32(top) || !fits_i32(bottom)) {
        return fail("y coordinate overflow in TTF export");
      }
      if (bleed.edges) {
        const GlyphEdges& e = *bleed.edges;
        if (e.left && c == 0) x0 -= bleed_units.horizontal;
        if (e.right && c == width - 1) {
          x1 += bleed_units.horizontal;
          if (!fits_i32(x1)) return fail("right TTF edge bleed overflow");
        }
        if (e.top && r == 0) top += bleed_units.vertical;
        if (e.bottom && r == height - 1) {
          bottom -= bleed_units.vertical;
          if (!fits_i32(bottom)) return fail("bottom TTF edge bleed overflow");
        }
      }
      if (!fits_i16(x0) || !fits_i16(x1) || !fits_i16(top) || !fits_i16(bottom)) {
        TRY(context_value_overflowed_i16_range(x0, "x0 after TTF edge bleed"));
        TRY(context_value_overflowed_i16_range(x1, "x1 after TTF edge bleed"));
        TRY(context_value_overflowed_i16_range(top, "top after TTF edge bleed"));
        TRY(context_value_overflowed_i16_range(bottom, "bottom after TTF edge bleed"));
      }
      const auto px0 = static_cast<int16_t>(x0);
      const auto px1 = static_cast<int16_t>(x1);
      const auto ptop = static_cast<int16_t>(top);
      const auto pbottom = static_cast<int16_t>(bottom);
      // Clockwise with y pointing up: the filled side is on the right.
      points.push_back({px0, pbottom});
      points.push_back({px0, ptop});
      points.push_back({px1, ptop});
      points.push_back({px1, pbottom});
      box.x_min = std::min({box.x_min, px0, px1});
      box.x_max = std::max({box.x_max, px0, px1});
      box.y_min = std::min({box.y_min, ptop, pbottom});
      box.y_max = std::max({box.y_max, ptop, pbottom});
      const size_t last = points.size() - 1;
      if (last >= 65536) return fail("too many points for TTF contour");
      end_points.push_back(static_cast<uint16_t>(last));
    }
  }

  TtfGlyph glyph;
  glyph.mapped = mapped;
  glyph.codepoint = codepoint;
  glyph.advance_width = advance_width;
  if (points.empty()) return glyph;

  int32_t dx = 0;
  int32_t dy = descender;
  if (bleed.centered) {
    dx = (static_cast<int32_t>(advance_width) - (box.x_min + box.x_max)) / 2;
    dy = (static_cast<int32_t>(ascent) + descender - (box.y_min + box.y_max)) / 2;
    dx = avoid_half_pixel(dx, static_cast<int32_t>(upp));
    dy = avoid_half_pixel(dy, static_cast<int32_t>(upp));
  }
  if (dx != 0 || dy != 0) {
    TRY(offset_glyph_points(points, dx, dy));
    box.x_min = TRY(context_value_overflowed_i16_range(static_cast<int64_t>(box.x_min) + dx,
                                                       "x_min after TTF centering"));
    box.x_max = TRY(context_value_overflowed_i16_range(static_cast<int64_t>(box.x_max) + dx,
                                                       "x_max after TTF centering"));
    box.y_min = TRY(context_value_overflowed_i16_range(static_cast<int64_t>(box.y_min) + dy,
                                                       "y_min after TTF centering"));
    box.y_max = TRY(context_value_overflowed_i16_range(static_cast<int64_t>(box.y_max) + dy,
                                                       "y_max after TTF centering"));
  }
  if (end_points.size() >= 65536) return fail("too many contours for TTF export");
  if (points.size() >= 65536) return fail("too many points for TTF export");
  if (end_points.size() > 32767) return fail("too many contours for TTF export");

  const size_t size = record_size(points.size(), end_points.size());
  if (record) {
    if (record->size() != size) return fail("glyph record size mismatch in TTF export");
    encode_glyf_record(points, end_points, box, record->data());
  } else {
    // Sized once and written in place: a large glyph's record runs to tens of
    // kilobytes and a font holds thousands of them.
    glyph.data.resize(size);
    encode_glyf_record(points, end_points, box, glyph.data.data());
  }
  glyph.lsb = box.x_min;
  glyph.x_min = box.x_min;
  glyph.y_min = box.y_min;
  glyph.x_max = box.x_max;
  glyph.y_max = box.y_max;
  glyph.contour_count = static_cast<uint16_t>(end_points.size());
  glyph.point_count = static_cast<uint16_t>(points.size());
  return glyph;
}

}  // namespace

Result<TtfGlyph> glyph_outline_from_bitmap(const GlyphBitmap& bitmap, bool mapped,
                                           uint32_t codepoint, uint16_t em, int16_t ascent,
                                           int16_t descender, uint16_t advance_width,
                                           const GlyphEdgeBleed& bleed) {
  return outline(std::nullopt, bitmap, mapped, codepoint, em, ascent, descender, advance_width,
                 bleed);
}

Result<TtfGlyph> glyph_outline_into(std::span<uint8_t> record, const GlyphBitmap& bitmap,
                                    bool mapped, uint32_t codepoint, uint16_t em, int16_t ascent,
                                    int16_t descender, uint16_t advance_width,
                                    const GlyphEdgeBleed& bleed) {
  return outline(record, bitmap, mapped, codepoint, em, ascent, descender, advance_width, bleed);
}

size_t glyf_record_size(const GlyphBitmap& bitmap) {
  const auto ink = static_cast<size_t>(
      std::count_if(bitmap.bytes.begin(), bitmap.bytes.end(), [](uint8_t b) { return b != 0; }));
  return ink == 0 ? 0 : record_size(4 * ink, ink);
}

}  // namespace tallowick
