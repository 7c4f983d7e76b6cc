#include "font_build/truetype_outlines.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "project/error_contexts.h"

namespace tallowick {
namespace {

constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

bool fits_i32(int64_t v) { return v >= kI32Min && v <= kI32Max; }
bool fits_i16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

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
// Such a shift moves half a pixel towards zero; every other shift stays (and so
// does every shift when a pixel is under one unit: there is no half to avoid).
int32_t avoid_half_pixel(int32_t shift, int32_t pixel) {
  if (pixel == 0 || pixel % 2 != 0 || shift % pixel == 0) return shift;
  const int32_t rest = shift % pixel;  // same sign as shift
  if (rest == pixel / 2) return shift - pixel / 2;
  if (rest == -pixel / 2) return shift + pixel / 2;
  return shift;
}

struct Box {
  int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

size_t record_size(size_t points, size_t contours) { return 10 + contours * 2 + 2 + points * 5; }

}  // namespace

TtfMetrics ttf_metrics(uint32_t glyph_size) {
  TtfMetrics m;
  m.units_per_pixel = glyph_size <= kEmMax / 16 ? 16 : std::max<uint32_t>(1, kEmMax / glyph_size);
  m.em = glyph_size * m.units_per_pixel;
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

// Ink pixels of one row: the count of bytes that are not 0.
size_t row_ink(const uint8_t* row, size_t width) {
  size_t ink = 0;
  for (size_t i = 0; i < width; ++i) ink += row[i] != 0 ? 1 : 0;
  return ink;
}

// How much ink a bitmap has and the rows and columns its ink spans.
struct InkExtent {
  size_t count = 0;
  uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
};

InkExtent ink_extent(const GlyphBitmap& bitmap) {
  InkExtent e;
  const uint32_t width = bitmap.width;
  for (uint32_t r = 0; r < bitmap.height; ++r) {
    const uint8_t* row = &bitmap.bytes[static_cast<size_t>(r) * width];
    const size_t ink = row_ink(row, width);
    if (ink == 0) continue;
    uint32_t first = 0;
    while (row[first] == 0) ++first;
    uint32_t last = width - 1;
    while (row[last] == 0) --last;
    if (e.count == 0) {
      e.first_row = r;
      e.first_column = first;
      e.last_column = last;
    }
    e.count += ink;
    e.last_row = r;
    e.first_column = std::min(e.first_column, first);
    e.last_column = std::max(e.last_column, last);
  }
  return e;
}

// Edge bleed moves only the outer side of the bitmap's first or last column or
// row, and only outwards, so every coordinate is monotonic in its column or
// row line: the extremes of the whole outline are those of the ink's bounding
// box.
struct OutlineGeometry {
  uint32_t width = 0, height = 0;
  int64_t em = 0, upp = 0;
  std::optional<GlyphEdges> edges;
  BleedAmounts bleed;

  int64_t x0(uint32_t c) const {
    return static_cast<int64_t>(c) * upp - (edges && edges->left && c == 0 ? bleed.horizontal : 0);
  }
  int64_t x1(uint32_t c) const {
    return static_cast<int64_t>(c) * upp + upp +
           (edges && edges->right && c == width - 1 ? bleed.horizontal : 0);
  }
  int64_t top(uint32_t r) const {
    return em - static_cast<int64_t>(r) * upp +
           (edges && edges->top && r == 0 ? bleed.vertical : 0);
  }
  int64_t bottom(uint32_t r) const {
    return em - static_cast<int64_t>(r) * upp - upp -
           (edges && edges->bottom && r == height - 1 ? bleed.vertical : 0);
  }
  // The x of column line `x` (0 to width) and the y of row line `y` (0 to
  // height, from the top): the pixels' sides, bleed included.
  int64_t column_line(uint32_t x) const { return x == width ? x1(x - 1) : x0(x); }
  int64_t row_line(uint32_t y) const { return y == height ? bottom(y - 1) : top(y); }
};

// The boundary of a bitmap's ink as closed contours over the pixel grid. A
// corner is (column line, row line), both counted from the top left; row lines
// run downwards. Each contour goes round with the ink on its right when y
// points up: clockwise around ink, anticlockwise around a hole, so that the
// non-zero rule fills exactly the ink.
struct TracedOutline {
  std::vector<std::pair<uint32_t, uint32_t>> corners;
  std::vector<uint32_t> ends;  // each contour's last corner index
};

// Where two ink pixels touch only at a corner, so do the two pixels without
// ink there, and the boundary joins one pair and parts the other. Joining every
// such ink pair turns each gap of a fine hatch into a row of one-pixel holes;
// parting every one turns a thin diagonal line into single pixels. So by
// default the thinner pair is joined: the one whose pixels have fewer
// neighbours of their own value beside them (the ink pair on a tie).
enum class CornerJoin : uint8_t { kThinnerPair, kInk, kNoInk };

enum Step : uint8_t { kRight = 0, kDown = 1, kLeft = 2, kUp = 3 };

TracedOutline trace_ink_boundary(const GlyphBitmap& bitmap, const InkExtent& ink, CornerJoin join) {
  // The ink's box with a border of two pixels without ink around it, one byte
  // per pixel. Corner (x, y) of the box, counted from its top left, is numbered
  // as the pixel above left of it, (y + 1) * stride + x + 1; the others round
  // it are that number + 1 (above right), + stride (below left) and + stride +
  // 1 (below right). The border's second pixel holds the neighbours a corner
  // on the box's edge looks at to choose which pair to join.
  const uint32_t columns = ink.last_column - ink.first_column + 1;
  const uint32_t rows = ink.last_row - ink.first_row + 1;
  const size_t stride = size_t{columns} + 4;
  std::vector<uint8_t> pixels(stride * (size_t{rows} + 4), 0);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* from =
        &bitmap.bytes[size_t{ink.first_row + r} * bitmap.width + ink.first_column];
    uint8_t* to = &pixels[(size_t{r} + 2) * stride + 2];
    for (uint32_t c = 0; c < columns; ++c) to[c] = from[c] != 0 ? 1 : 0;
  }
  // The boundary steps that leave a corner, one bit per Step: along the top of
  // ink with no ink above, down the right of ink with none to its right, and so
  // on.
  auto leaving = [&](size_t at) {
    const unsigned nw = pixels[at], ne = pixels[at + 1];
    const unsigned sw = pixels[at + stride], se = pixels[at + stride + 1];
    return (se & ~ne & 1u) << kRight | (sw & ~se & 1u) << kDown | (nw & ~sw & 1u) << kLeft |
           (ne & ~nw & 1u) << kUp;
  };
  // At a corner where the pixels above left and below right have one value
  // and the other two the other: whether the ink pair is joined.
  auto joins_ink = [&](size_t at) {
    if (join != CornerJoin::kThinnerPair) return join == CornerJoin::kInk;
    const size_t nw = at, ne = at + 1, sw = at + stride, se = at + stride + 1;
    const uint8_t v = pixels[nw];
    const uint8_t w = pixels[ne];
    const int falling = (pixels[nw - stride] == v) + (pixels[nw - 1] == v) + (pixels[se + 1] == v) +
                        (pixels[se + stride] == v);
    const int rising = (pixels[ne - stride] == w) + (pixels[ne + 1] == w) + (pixels[sw - 1] == w) +
                       (pixels[sw + stride] == w);
    return v != 0 ? falling <= rising : rising <= falling;
  };
  std::vector<uint8_t> taken(pixels.size(), 0);
  const std::array<ptrdiff_t, 4> moves = {1, static_cast<ptrdiff_t>(stride), -1,
                                          -static_cast<ptrdiff_t>(stride)};
  TracedOutline out;
  auto corner = [&](size_t at) {
    out.corners.emplace_back(ink.first_column + static_cast<uint32_t>(at % stride - 1),
                             ink.first_row + static_cast<uint32_t>(at / stride - 1));
  };
  // Whether the eight pixels from `at` on and the eight below them are all
  // ink or all not: no boundary leaves the seven corners between them. (The
  // last corner's eight reach no further than the border's second row.)
  auto uniform = [&](size_t at) {
    uint64_t above = 0, below = 0;
    std::memcpy(&above, &pixels[at], sizeof above);
    std::memcpy(&below, &pixels[at + stride], sizeof below);
    return above == below && (above == 0 || above == 0x0101010101010101u);
  };
  const size_t last = (size_t{rows} + 1) * stride + columns + 1;
  for (size_t start = stride + 1; start <= last; ++start) {
    if (uniform(start)) {
      start += 6;
      continue;
    }
    const unsigned open = leaving(start) & ~unsigned{taken[start]};
    if (open == 0) continue;
    // The first corner found of a contour is its top left one, where the
    // boundary turns: every contour starts at a point. (A corner where pixels
    // touch only diagonally is passed by the contour of the pixel above it
    // before the scan gets there, so the one step left open there is the one
    // the rule below pairs with the step that closes this contour.)
    auto step = static_cast<Step>(std::countr_zero(open));
    taken[start] |= static_cast<uint8_t>(1u << step);
    corner(start);
    size_t at = start;
    for (;;) {
      at = static_cast<size_t>(static_cast<ptrdiff_t>(at) + moves[step]);
      if (at == start) break;
      const unsigned next = leaving(at);
      // Where pixels touch only at this corner, two steps leave it: turning
      // left joins the ink pixels into one contour, turning right parts them.
      Step taken_step;
      if ((next & (next - 1)) == 0) {  // one step only
        taken_step = static_cast<Step>(std::countr_zero(next));
      } else {
        taken_step = static_cast<Step>((step + (joins_ink(at) ? 3 : 1)) % 4);
      }
      taken[at] |= static_cast<uint8_t>(1u << taken_step);
      if (taken_step != step) corner(at);
      step = taken_step;
    }
    out.ends.push_back(static_cast<uint32_t>(out.corners.size() - 1));
  }
  return out;
}

bool drawable(const TracedOutline& traced) {
  return traced.ends.size() <= kDrawnContoursMax && traced.corners.size() <= kDrawnPointsMax;
}

// The outline of the ink: pairs touching at a corner joined as the picture
// needs, and when that is too detailed to be drawn, all ink pairs joined, or
// all parted, whichever of them can be drawn. Still too detailed: the first.
TracedOutline ink_boundary(const GlyphBitmap& bitmap, const InkExtent& ink) {
  TracedOutline traced = trace_ink_boundary(bitmap, ink, CornerJoin::kThinnerPair);
  if (drawable(traced)) return traced;
  for (const CornerJoin join : {CornerJoin::kInk, CornerJoin::kNoInk}) {
    TracedOutline other = trace_ink_boundary(bitmap, ink, join);
    if (drawable(other)) return other;
  }
  return traced;
}

// The failure of the first ink pixel, in reading order, one of whose sides
// lies out of range.
Status first_pixel_failure(const GlyphBitmap& bitmap, const OutlineGeometry& g) {
  for (uint32_t r = 0; r < g.height; ++r) {
    for (uint32_t c = 0; c < g.width; ++c) {
      if (bitmap.bytes[static_cast<size_t>(r) * g.width + c] == 0) continue;
      if (c > kI32Max) return fail("x coordinate overflow in TTF export");
      if (r > kI32Max) return fail("y coordinate overflow in TTF export");
      int64_t x0 = static_cast<int64_t>(c) * g.upp;
      int64_t x1 = x0 + g.upp;
      if (!fits_i32(x0) || !fits_i32(x1)) return fail("x coordinate overflow in TTF export");
      const int64_t r_units = static_cast<int64_t>(r) * g.upp;
      int64_t top = g.em - r_units;
      int64_t bottom = top - g.upp;
      if (!fits_i32(r_units) || !fits_i32(top) || !fits_i32(bottom)) {
        return fail("y coordinate overflow in TTF export");
      }
      if (g.edges) {
        const GlyphEdges& e = *g.edges;
        if (e.left && c == 0) x0 -= g.bleed.horizontal;
        if (e.right && c == g.width - 1) {
          x1 += g.bleed.horizontal;
          if (!fits_i32(x1)) return fail("right TTF edge bleed overflow");
        }
        if (e.top && r == 0) top += g.bleed.vertical;
        if (e.bottom && r == g.height - 1) {
          bottom -= g.bleed.vertical;
          if (!fits_i32(bottom)) return fail("bottom TTF edge bleed overflow");
        }
      }
      TRY(context_value_overflowed_i16_range(x0, "x0 after TTF edge bleed"));
      TRY(context_value_overflowed_i16_range(x1, "x1 after TTF edge bleed"));
      TRY(context_value_overflowed_i16_range(top, "top after TTF edge bleed"));
      TRY(context_value_overflowed_i16_range(bottom, "bottom after TTF edge bleed"));
    }
  }
  return {};
}

// The outline's points in record order, before any shift; every one in range.
// Only for wording a failure: the record itself is written from the corners.
std::vector<GlyphPoint> outline_points(const TracedOutline& traced, const OutlineGeometry& g) {
  std::vector<GlyphPoint> points;
  points.reserve(traced.corners.size());
  for (const auto& [column, row] : traced.corners) {
    points.push_back(
        {static_cast<int16_t>(g.column_line(column)), static_cast<int16_t>(g.row_line(row))});
  }
  return points;
}

// Four signed 16-bit values, big-endian, at `at`.
uint8_t* put_four_i16(uint8_t* at, int32_t a, int32_t b, int32_t c, int32_t d) {
  const auto u = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint16_t>(v)); };
  uint64_t word = u(a) << 48 | u(b) << 32 | u(c) << 16 | u(d);
  if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
  std::memcpy(at, &word, sizeof word);
  return at + sizeof word;
}

uint8_t* put_u16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
  return at + 2;
}

// Writes the record of the traced outline at `at` (of exactly its size),
// every point moved by (dx, dy); `box` is the moved outline's bounding box.
// The record stores each point as its distance from the point before (the
// first from 0, after the move; moving changes no other distance). Every point
// is in range, yet two consecutive points of a glyph more than 32,767 units
// across can lie further apart than a signed 16-bit distance reaches: such a
// glyph fails at the first distance that does not fit (x before y).
Status write_traced_record(uint8_t* at, const TracedOutline& traced, const OutlineGeometry& g,
                           const Box& box, int32_t dx, int32_t dy) {
  const size_t points = traced.corners.size();
  at = put_u16(at, static_cast<uint16_t>(traced.ends.size()));
  at = put_four_i16(at, box.x_min, box.y_min, box.x_max, box.y_max);
  for (const uint32_t end : traced.ends) at = put_u16(at, static_cast<uint16_t>(end));
  at = put_u16(at, 0);            // instructionLength
  std::memset(at, 0x01, points);  // on curve, long vectors
  uint8_t* xs = at + points;
  uint8_t* ys = xs + 2 * points;
  int64_t previous_x = -dx;
  int64_t previous_y = -dy;
  for (const auto& [column, row] : traced.corners) {
    const int64_t x = g.column_line(column);
    const int64_t y = g.row_line(row);
    const int16_t step_x =
        TRY(context_value_overflowed_i16_range(x - previous_x, "x coordinate delta"));
    const int16_t step_y =
        TRY(context_value_overflowed_i16_range(y - previous_y, "y coordinate delta"));
    xs = put_u16(xs, static_cast<uint16_t>(step_x));
    ys = put_u16(ys, static_cast<uint16_t>(step_y));
    previous_x = x;
    previous_y = y;
  }
  return {};
}

// The outline of `bitmap`; its record is written at `record` when given (of
// exactly the record's size), else into the glyph's own `data`.
Result<TtfGlyph> outline(std::optional<std::span<uint8_t>> record, const GlyphBitmap& bitmap,
                         bool mapped, uint32_t codepoint, uint16_t em, int16_t ascent,
                         int16_t descender, uint16_t advance_width, const GlyphEdgeBleed& bleed,
                         std::string_view picture) {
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

  OutlineGeometry g{width, height, em, upp, bleed.edges, {}};
  if (bleed.edges) g.bleed = TRY(bleed_amounts(em, height, *bleed.edges));

  TtfGlyph glyph;
  glyph.mapped = mapped;
  glyph.codepoint = codepoint;
  glyph.advance_width = advance_width;
  const InkExtent ink = ink_extent(bitmap);
  if (ink.count == 0) return glyph;

  // The sides of the pixels at the ink's bounding box are the outline's
  // extremes: when they are in range, so is every point, and only a glyph with
  // a side out of range looks for the first pixel that fails.
  const int64_t x_min = g.x0(ink.first_column);
  const int64_t x_max = g.x1(ink.last_column);
  const int64_t y_max = g.top(ink.first_row);
  const int64_t y_min = g.bottom(ink.last_row);
  if (ink.last_column > kI32Max || ink.last_row > kI32Max || !fits_i16(x_min) || !fits_i16(x_max) ||
      !fits_i16(y_min) || !fits_i16(y_max)) {
    TRY(first_pixel_failure(bitmap, g));
  }
  Box box{static_cast<int16_t>(x_min), static_cast<int16_t>(y_min), static_cast<int16_t>(x_max),
          static_cast<int16_t>(y_max)};
  const TracedOutline traced = ink_boundary(bitmap, ink);

  int32_t dx = 0;
  int32_t dy = descender;
  if (bleed.centered) {
    dx = (static_cast<int32_t>(advance_width) - (box.x_min + box.x_max)) / 2;
    dy = (static_cast<int32_t>(ascent) + descender - (box.y_min + box.y_max)) / 2;
    dx = avoid_half_pixel(dx, static_cast<int32_t>(upp));
    dy = avoid_half_pixel(dy, static_cast<int32_t>(upp));
  }
  if (dx != 0 || dy != 0) {
    if (!fits_i16(int64_t{box.x_min} + dx) || !fits_i16(int64_t{box.x_max} + dx) ||
        !fits_i16(int64_t{box.y_min} + dy) || !fits_i16(int64_t{box.y_max} + dy)) {
      // Some point leaves the range: name the first one that does.
      std::vector<GlyphPoint> points = outline_points(traced, g);
      TRY(offset_glyph_points(points, dx, dy));
    }
    box.x_min = static_cast<int16_t>(box.x_min + dx);
    box.x_max = static_cast<int16_t>(box.x_max + dx);
    box.y_min = static_cast<int16_t>(box.y_min + dy);
    box.y_max = static_cast<int16_t>(box.y_max + dy);
  }
  if (traced.ends.size() > kDrawnContoursMax) {
    return fail(picture_outline_too_detailed_error(picture, height, "contours", traced.ends.size(),
                                                   kDrawnContoursMax));
  }
  if (traced.corners.size() > kDrawnPointsMax) {
    return fail(picture_outline_too_detailed_error(picture, height, "points", traced.corners.size(),
                                                   kDrawnPointsMax));
  }
  glyph.lsb = box.x_min;
  glyph.x_min = box.x_min;
  glyph.y_min = box.y_min;
  glyph.x_max = box.x_max;
  glyph.y_max = box.y_max;
  glyph.contour_count = static_cast<uint16_t>(traced.ends.size());
  glyph.point_count = static_cast<uint16_t>(traced.corners.size());
  // The record goes to `record`, which must be of its size, or into the
  // glyph's `data`, sized once and written in place.
  const size_t size = record_size(traced.corners.size(), traced.ends.size());
  uint8_t* at = nullptr;
  if (record) {
    if (record->size() != size) return fail("glyph record size mismatch in TTF export");
    at = record->data();
  } else {
    glyph.data.resize(size);
    at = glyph.data.data();
  }
  TRY(write_traced_record(at, traced, g, box, dx, dy));
  return glyph;
}

}  // namespace

Result<TtfGlyph> glyph_outline_from_bitmap(const GlyphBitmap& bitmap, bool mapped,
                                           uint32_t codepoint, uint16_t em, int16_t ascent,
                                           int16_t descender, uint16_t advance_width,
                                           const GlyphEdgeBleed& bleed, std::string_view picture) {
  return outline(std::nullopt, bitmap, mapped, codepoint, em, ascent, descender, advance_width,
                 bleed, picture);
}

Result<TtfGlyph> glyph_outline_into(std::span<uint8_t> record, const GlyphBitmap& bitmap,
                                    bool mapped, uint32_t codepoint, uint16_t em, int16_t ascent,
                                    int16_t descender, uint16_t advance_width,
                                    const GlyphEdgeBleed& bleed, std::string_view picture) {
  return outline(record, bitmap, mapped, codepoint, em, ascent, descender, advance_width, bleed,
                 picture);
}

size_t glyf_record_size(const GlyphBitmap& bitmap) {
  if (bitmap.width == 0 || bitmap.bytes.size() != size_t{bitmap.width} * bitmap.height) return 0;
  const InkExtent ink = ink_extent(bitmap);
  if (ink.count == 0) return 0;
  const TracedOutline traced = ink_boundary(bitmap, ink);
  return record_size(traced.corners.size(), traced.ends.size());
}

}  // namespace tallowick
