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

// Ink pixels of one row: the count of bytes that are not 0.
size_t row_ink(const uint8_t* row, size_t width) {
  size_t ink = 0;
  for (size_t i = 0; i < width; ++i) ink += row[i] != 0 ? 1 : 0;
  return ink;
}

size_t ink_count(const GlyphBitmap& bitmap) {
  return row_ink(bitmap.bytes.data(), bitmap.bytes.size());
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

// Edge bleed moves only the outer side of the squares in the bitmap's first or
// last column or row, and only outwards, so every coordinate is monotonic in
// its pixel's column or row: the extremes of the whole outline are those of
// the squares at the ink's bounding box.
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
  // height, from the top): the squares' sides, bleed included.
  int64_t column_line(uint32_t x) const { return x == width ? x1(x - 1) : x0(x); }
  int64_t row_line(uint32_t y) const { return y == height ? bottom(y - 1) : top(y); }
};

// The boundary of a bitmap's ink as closed contours over the pixel grid. A
// corner is (column line, row line), both counted from the top left; row lines
// run downwards. Each contour goes round with the ink on its right when y
// points up, as the squares do: clockwise around ink, anticlockwise around a
// hole, so that the non-zero rule fills exactly the ink.
struct TracedOutline {
  std::vector<std::pair<uint32_t, uint32_t>> corners;
  std::vector<uint32_t> ends;  // each contour's last corner index
};

enum Step : uint8_t { kRight = 0, kDown = 1, kLeft = 2, kUp = 3 };

TracedOutline trace_ink_boundary(const GlyphBitmap& bitmap, const InkExtent& ink) {
  // The ink's box with a border of no ink around it, one byte per pixel: the
  // pixels round corner (x, y) of the box, counted from its top left, are at
  // y * stride + x (above left), + 1 (above right), + stride (below left) and
  // + stride + 1 (below right).
  const uint32_t columns = ink.last_column - ink.first_column + 1;
  const uint32_t rows = ink.last_row - ink.first_row + 1;
  const size_t stride = size_t{columns} + 2;
  // (One byte more: a corner on the far side of the right border reads the
  // next row's first byte, border too, and the last such corner one byte past
  // the rows.)
  std::vector<uint8_t> pixels(stride * (rows + 2) + 1, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* from =
        &bitmap.bytes[size_t{ink.first_row + r} * bitmap.width + ink.first_column];
    uint8_t* to = &pixels[(size_t{r} + 1) * stride + 1];
    for (uint32_t c = 0; c < columns; ++c) to[c] = from[c] != 0 ? 1 : 0;
  }
  // The boundary steps that leave corner (x, y), one bit per Step: along the
  // top of ink with no ink above, down the right of ink with none to its
  // right, and so on.
  auto leaving = [&](size_t at) {
    const unsigned nw = pixels[at], ne = pixels[at + 1];
    const unsigned sw = pixels[at + stride], se = pixels[at + stride + 1];
    return (se & ~ne & 1u) << kRight | (sw & ~se & 1u) << kDown | (nw & ~sw & 1u) << kLeft |
           (ne & ~nw & 1u) << kUp;
  };
  // Corner (x, y) is numbered y * stride + x, as the pixel above left of it.
  std::vector<uint8_t> taken(pixels.size(), 0);
  const std::array<ptrdiff_t, 4> moves = {1, static_cast<ptrdiff_t>(stride), -1,
                                          -static_cast<ptrdiff_t>(stride)};
  TracedOutline out;
  auto corner = [&](size_t at) {
    out.corners.emplace_back(ink.first_column + static_cast<uint32_t>(at % stride),
                             ink.first_row + static_cast<uint32_t>(at / stride));
  };
  for (size_t start = 0; start < stride * (size_t{rows} + 1); ++start) {
    const unsigned open = leaving(start) & ~unsigned{taken[start]};
    if (open == 0) continue;
    // The first corner found of a contour is its top left one, where the
    // boundary turns: every contour starts at a point.
    auto step = static_cast<Step>(std::countr_zero(open));
    taken[start] |= static_cast<uint8_t>(1u << step);
    corner(start);
    size_t at = start;
    for (;;) {
      at = static_cast<size_t>(static_cast<ptrdiff_t>(at) + moves[step]);
      if (at == start) break;
      const unsigned next = leaving(at);
      // Where two ink pixels touch only at this corner, two steps leave it;
      // turning left joins the two pixels into one contour.
      const auto taken_step = std::popcount(next) == 1 ? static_cast<Step>(std::countr_zero(next))
                                                       : static_cast<Step>((step + 3) % 4);
      taken[at] |= static_cast<uint8_t>(1u << taken_step);
      if (taken_step != step) corner(at);
      step = taken_step;
    }
    out.ends.push_back(static_cast<uint32_t>(out.corners.size() - 1));
  }
  return out;
}

// The failure of the first ink pixel, in reading order, whose square cannot be
// written: a coordinate out of range, or one contour too many.
// `squares`: the outline is one square per pixel, whose points count too.
Status first_pixel_failure(const GlyphBitmap& bitmap, const OutlineGeometry& g, bool squares) {
  size_t points = 0;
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
      points += 4;
      if (squares && points - 1 >= 65536) return fail("too many points for TTF contour");
    }
  }
  return {};
}

// The outline's points, every square clockwise with y pointing up (the filled
// side on the right) from its bottom left corner. Only for wording a failure:
// the record itself is written straight from the bitmap.
std::vector<GlyphPoint> outline_points(const GlyphBitmap& bitmap, const OutlineGeometry& g) {
  std::vector<GlyphPoint> points;
  for (uint32_t r = 0; r < g.height; ++r) {
    for (uint32_t c = 0; c < g.width; ++c) {
      if (bitmap.bytes[static_cast<size_t>(r) * g.width + c] == 0) continue;
      const auto x0 = static_cast<int16_t>(g.x0(c));
      const auto x1 = static_cast<int16_t>(g.x1(c));
      const auto top = static_cast<int16_t>(g.top(r));
      const auto bottom = static_cast<int16_t>(g.bottom(r));
      points.insert(points.end(), {{x0, bottom}, {x0, top}, {x1, top}, {x1, bottom}});
    }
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

// The outline's points in the order the record holds them: every square of
// `bitmap`'s ink in reading order, clockwise with y pointing up from its bottom
// left corner. `point` receives each point's x and y before any shift.
template <typename Point>
void for_each_outline_point(const GlyphBitmap& bitmap, const OutlineGeometry& g,
                            const InkExtent& ink, Point point) {
  for (uint32_t r = ink.first_row; r <= ink.last_row; ++r) {
    const uint8_t* row = &bitmap.bytes[static_cast<size_t>(r) * g.width];
    const int64_t top = g.top(r);
    const int64_t bottom = g.bottom(r);
    for (uint32_t c = ink.first_column; c <= ink.last_column; ++c) {
      if (row[c] == 0) continue;
      const int64_t x0 = g.x0(c);
      const int64_t x1 = g.x1(c);
      if (!point(x0, bottom) || !point(x0, top) || !point(x1, top) || !point(x1, bottom)) return;
    }
  }
}

// The record stores each point as its distance from the point before. Every
// point is in range, yet two consecutive points of a glyph more than 32,767
// units across can lie further apart than a signed 16-bit distance reaches:
// such a glyph cannot be written, and the first distance that does not fit (x
// before y) is named. Shifting every point alike changes no distance but the
// first, which is the shifted point itself and so in range.
Status first_delta_failure(const GlyphBitmap& bitmap, const OutlineGeometry& g,
                           const InkExtent& ink) {
  std::optional<int64_t> previous_x;
  int64_t previous_y = 0;
  Status status;
  for_each_outline_point(bitmap, g, ink, [&](int64_t x, int64_t y) {
    if (previous_x) {
      if (auto fits = context_value_overflowed_i16_range(x - *previous_x, "x coordinate delta");
          !fits) {
        status = fail(std::move(fits).error());
      } else if (auto fits_y =
                     context_value_overflowed_i16_range(y - previous_y, "y coordinate delta");
                 !fits_y) {
        status = fail(std::move(fits_y).error());
      }
    }
    previous_x = x;
    previous_y = y;
    return status.has_value();
  });
  return status;
}

// The coordinate deltas of the squares of `bitmap`'s ink, in reading order,
// at `xs` and `ys` (8 bytes per square each), and the contours' last point
// numbers at `ends`. The first delta is from (0, 0) with every point moved by
// (dx, dy); moving them changes no other delta. Every delta fits in signed
// 16 bits (first_delta_failure has found none that does not).
void write_contours(uint8_t* ends, uint8_t* xs, uint8_t* ys, const GlyphBitmap& bitmap,
                    const OutlineGeometry& g, const InkExtent& ink, int32_t dx, int32_t dy) {
  const auto upp = static_cast<int32_t>(g.upp);
  // Bleed moves the left side of the first column and the right side of the last.
  const auto first_left = static_cast<int32_t>(g.x0(0));  // 0, or below with bleed
  const auto right_bleed = static_cast<int32_t>(g.x1(g.width - 1) - int64_t{g.width} * g.upp);
  const uint32_t last_column = g.width - 1;
  int32_t previous_x = -dx;
  int32_t previous_y = -dy;
  uint32_t end = 3;
  for (uint32_t r = ink.first_row; r <= ink.last_row; ++r) {
    const uint8_t* row = &bitmap.bytes[static_cast<size_t>(r) * g.width];
    const auto top = static_cast<int32_t>(g.top(r));
    const auto bottom = static_cast<int32_t>(g.bottom(r));
    const int32_t rise = top - bottom;
    for (uint32_t c = ink.first_column; c <= ink.last_column; ++c) {
      if (row[c] == 0) continue;
      const int32_t left = static_cast<int32_t>(c) * upp;
      const int32_t x0 = c == 0 ? first_left : left;
      const int32_t x1 = left + upp + (c == last_column ? right_bleed : 0);
      ends = put_u16(ends, static_cast<uint16_t>(end));
      end += 4;
      xs = put_four_i16(xs, x0 - previous_x, 0, x1 - x0, 0);
      ys = put_four_i16(ys, bottom - previous_y, rise, 0, -rise);
      previous_x = x1;
      previous_y = bottom;
    }
  }
}

// Writes the record of the squares of `bitmap`'s ink (ink.count contours of
// four on-curve points) at `at`, every point moved by (dx, dy); `box` is the
// moved outline's bounding box.
void write_glyf_record(uint8_t* at, const GlyphBitmap& bitmap, const OutlineGeometry& g,
                       const InkExtent& ink, const Box& box, int32_t dx, int32_t dy) {
  at = put_u16(at, static_cast<uint16_t>(ink.count));
  at = put_four_i16(at, box.x_min, box.y_min, box.x_max, box.y_max);
  uint8_t* ends = at;
  at += 2 * ink.count;
  at = put_u16(at, 0);                   // instructionLength
  std::memset(at, 0x01, 4 * ink.count);  // on curve, long vectors
  uint8_t* xs = at + 4 * ink.count;
  uint8_t* ys = xs + 8 * ink.count;
  write_contours(ends, xs, ys, bitmap, g, ink, dx, dy);
}

// Writes the record of the traced outline at `at` (of exactly its size),
// every point moved by (dx, dy); `box` is the moved outline's bounding box.
// Fails at the first distance between consecutive points (x before y) that
// does not fit in signed 16 bits.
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
  const bool squares = ink.count <= kDrawnContoursMax;

  // The squares at the ink's bounding box hold the outline's extremes: when
  // they are in range, so is every square, and only a glyph with a square out
  // of range or too many points looks for the first pixel that fails.
  const int64_t x_min = g.x0(ink.first_column);
  const int64_t x_max = g.x1(ink.last_column);
  const int64_t y_max = g.top(ink.first_row);
  const int64_t y_min = g.bottom(ink.last_row);
  if (ink.last_column > kI32Max || ink.last_row > kI32Max || !fits_i16(x_min) || !fits_i16(x_max) ||
      !fits_i16(y_min) || !fits_i16(y_max)) {
    TRY(first_pixel_failure(bitmap, g, squares));
  }
  Box box{static_cast<int16_t>(x_min), static_cast<int16_t>(y_min), static_cast<int16_t>(x_max),
          static_cast<int16_t>(y_max)};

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
      std::vector<GlyphPoint> points = outline_points(bitmap, g);
      TRY(offset_glyph_points(points, dx, dy));
    }
    box.x_min = static_cast<int16_t>(box.x_min + dx);
    box.x_max = static_cast<int16_t>(box.x_max + dx);
    box.y_min = static_cast<int16_t>(box.y_min + dy);
    box.y_max = static_cast<int16_t>(box.y_max + dy);
  }
  glyph.lsb = box.x_min;
  glyph.x_min = box.x_min;
  glyph.y_min = box.y_min;
  glyph.x_max = box.x_max;
  glyph.y_max = box.y_max;
  // The record goes to `record`, which must be of its size, or into the
  // glyph's `data`, sized once and written in place: a large glyph's record
  // runs to tens of kilobytes and a font holds thousands of them.
  auto record_at = [&](size_t size) -> Result<uint8_t*> {
    if (record) {
      if (record->size() != size) return fail("glyph record size mismatch in TTF export");
      return record->data();
    }
    glyph.data.resize(size);
    return glyph.data.data();
  };
  if (!squares) {
    const TracedOutline traced = trace_ink_boundary(bitmap, ink);
    if (traced.ends.size() > kDrawnContoursMax) {
      return fail(picture_outline_too_detailed_error(picture, height, "contours",
                                                     traced.ends.size(), kDrawnContoursMax));
    }
    if (traced.corners.size() > kDrawnPointsMax) {
      return fail(picture_outline_too_detailed_error(picture, height, "points",
                                                     traced.corners.size(), kDrawnPointsMax));
    }
    uint8_t* at = TRY(record_at(record_size(traced.corners.size(), traced.ends.size())));
    TRY(write_traced_record(at, traced, g, box, dx, dy));
    glyph.contour_count = static_cast<uint16_t>(traced.ends.size());
    glyph.point_count = static_cast<uint16_t>(traced.corners.size());
    return glyph;
  }
  const size_t contours = ink.count;
  const size_t points = 4 * ink.count;
  // Two points of the outline are at most its width (or height) apart, so only
  // a glyph wider or taller than a distance can reach looks at its distances.
  if (box.x_max - box.x_min > INT16_MAX || box.y_max - box.y_min > INT16_MAX) {
    TRY(first_delta_failure(bitmap, g, ink));
  }

  uint8_t* at = TRY(record_at(record_size(points, contours)));
  write_glyf_record(at, bitmap, g, ink, box, dx, dy);
  glyph.contour_count = static_cast<uint16_t>(contours);
  glyph.point_count = static_cast<uint16_t>(points);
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
  const size_t ink = ink_count(bitmap);
  if (ink == 0) return 0;
  if (ink <= kDrawnContoursMax) return record_size(4 * ink, ink);
  const TracedOutline traced = trace_ink_boundary(bitmap, ink_extent(bitmap));
  return record_size(traced.corners.size(), traced.ends.size());
}

}  // namespace tallowick
