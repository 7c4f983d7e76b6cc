#include "font_build/truetype_outlines.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "font_build/byte_writer.h"
#include "support/font_build_checks.h"
#include "support/result_matchers.h"

namespace tallowick {
namespace {

using testing::speckle;

GlyphBitmap bitmap_from_rows(const std::vector<std::string>& rows) {
  GlyphBitmap b;
  b.height = static_cast<uint32_t>(rows.size());
  b.width = static_cast<uint32_t>(rows[0].size());
  // '#' is ink as the thresholding writes it; '@' is ink of another non-zero value.
  for (const std::string& row : rows) {
    for (const char c : row) b.bytes.push_back(c == '#' ? 1 : c == '@' ? 255 : 0);
  }
  return b;
}

GlyphBitmap filled(uint32_t width, uint32_t height, uint8_t value) {
  return {std::vector<uint8_t>(size_t{width} * height, value), width, height};
}

const GlyphEdgeBleed kCentred{true, std::nullopt};
const GlyphEdgeBleed kInPlace{false, std::nullopt};
const GlyphEdgeBleed kAllEdges{
    false, GlyphEdges{true, true, true, true, BleedLevel::Strong, BleedLevel::Weak}};

// A distance between consecutive points, which must fit in the record's field.
int16_t narrowed(int64_t v) {
  EXPECT_TRUE(v >= INT16_MIN && v <= INT16_MAX) << v;
  return static_cast<int16_t>(v);
}

// A square bitmap of `size` pixels with ink only at the given rows and columns.
GlyphBitmap sparse(uint32_t size, const std::vector<std::pair<uint32_t, uint32_t>>& ink) {
  GlyphBitmap b{std::vector<uint8_t>(size_t{size} * size, 0), size, size};
  for (const auto& [r, c] : ink) b.bytes[size_t{r} * size + c] = 1;
  return b;
}

// A square bitmap of `size` pixels all ink but at the given rows and columns.
GlyphBitmap sparse_gaps(uint32_t size, const std::vector<std::pair<uint32_t, uint32_t>>& gaps) {
  GlyphBitmap b = filled(size, size, 1);
  for (const auto& [r, c] : gaps) b.bytes[size_t{r} * size + c] = 0;
  return b;
}

// A contour's points, absolute, in order.
using Contour = std::vector<std::pair<int64_t, int64_t>>;

// The record as the format describes it: the contours' points as distances
// from the point before (the first from 0), every point on the curve.
Bytes record_of(const std::vector<Contour>& contours) {
  int64_t x_min = INT64_MAX, y_min = INT64_MAX, x_max = INT64_MIN, y_max = INT64_MIN;
  size_t points = 0;
  for (const Contour& contour : contours) {
    for (const auto& [x, y] : contour) {
      x_min = std::min(x_min, x);
      x_max = std::max(x_max, x);
      y_min = std::min(y_min, y);
      y_max = std::max(y_max, y);
    }
    points += contour.size();
  }
  Bytes out;
  put_u16(out, static_cast<uint16_t>(contours.size()));
  for (const int64_t v : {x_min, y_min, x_max, y_max}) put_i16(out, static_cast<int16_t>(v));
  size_t end = 0;
  for (const Contour& contour : contours) {
    end += contour.size();
    put_u16(out, static_cast<uint16_t>(end - 1));
  }
  put_u16(out, 0);
  for (size_t i = 0; i < points; ++i) put_u8(out, 1);
  for (const bool y : {false, true}) {
    int64_t previous = 0;
    for (const Contour& contour : contours) {
      for (const auto& p : contour) {
        const int64_t v = y ? p.second : p.first;
        put_i16(out, narrowed(v - std::exchange(previous, v)));
      }
    }
  }
  return out;
}

// Where the sides of pixel (r, c) lie before any shift: left, right, top and
// bottom, bleed included.
std::array<int64_t, 4> pixel_sides(const GlyphBitmap& b, int64_t em, const GlyphEdgeBleed& bleed,
                                   uint32_t r, uint32_t c) {
  const int64_t upp = em / b.height;
  BleedAmounts amounts;
  if (bleed.edges) amounts = *bleed_amounts(static_cast<uint32_t>(em), b.height, *bleed.edges);
  int64_t left = c * upp;
  int64_t right = left + upp;
  int64_t top = em - r * upp;
  int64_t bottom = top - upp;
  if (bleed.edges && bleed.edges->left && c == 0) left -= amounts.horizontal;
  if (bleed.edges && bleed.edges->right && c == b.width - 1) right += amounts.horizontal;
  if (bleed.edges && bleed.edges->top && r == 0) top += amounts.vertical;
  if (bleed.edges && bleed.edges->bottom && r == b.height - 1) bottom -= amounts.vertical;
  return {left, right, top, bottom};
}

// The record of a bitmap whose ink pixels touch no other, not even at a
// corner: one square per pixel in reading order, clockwise from its top left
// corner, every point moved by (dx, dy).
Bytes isolated_pixels_record(const GlyphBitmap& b, int64_t em, const GlyphEdgeBleed& bleed,
                             int64_t dx, int64_t dy) {
  std::vector<Contour> contours;
  for (uint32_t r = 0; r < b.height; ++r) {
    for (uint32_t c = 0; c < b.width; ++c) {
      if (b.bytes[size_t{r} * b.width + c] == 0) continue;
      const auto [left, right, top, bottom] = pixel_sides(b, em, bleed, r, c);
      contours.push_back({{left + dx, top + dy},
                          {right + dx, top + dy},
                          {right + dx, bottom + dy},
                          {left + dx, bottom + dy}});
    }
  }
  return record_of(contours);
}

int16_t i16_at(const Bytes& b, size_t at) { return static_cast<int16_t>(b[at] << 8 | b[at + 1]); }
uint16_t u16_at(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// A record read back: its contours, every point on the curve (fails the test
// otherwise).
std::vector<Contour> contours_of(const Bytes& record) {
  const size_t count = u16_at(record, 0);
  std::vector<size_t> ends;
  for (size_t i = 0; i < count; ++i) ends.push_back(u16_at(record, 10 + 2 * i));
  const size_t points = count == 0 ? 0 : ends.back() + 1;
  size_t at = 10 + 2 * count;
  at += 2 + u16_at(record, at);
  for (size_t i = 0; i < points; ++i) EXPECT_EQ(record.at(at + i), 1) << "flag of point " << i;
  at += points;
  EXPECT_EQ(record.size(), at + 4 * points);
  std::vector<Contour> contours(count);
  int64_t x = 0, y = 0;
  size_t contour = 0;
  for (size_t i = 0; i < points; ++i) {
    x += i16_at(record, at + 2 * i);
    y += i16_at(record, at + 2 * points + 2 * i);
    contours[contour].emplace_back(x, y);
    if (i == ends[contour]) ++contour;
  }
  return contours;
}

// The outline check every glyph passes: each contour's sides run alternately
// across and up or down, so that every point is a turn, and the non-zero rule
// fills the centre of each pixel of the bitmap (the glyph moved by dx, dy) that
// is ink, clockwise once, and no other.
void expect_outline_covers_the_ink(const std::vector<Contour>& contours, const GlyphBitmap& b,
                                   int64_t em, int64_t dx, int64_t dy) {
  // The sides up or down, as (x, lower y, upper y, +1 up or -1 down).
  std::vector<std::array<int64_t, 4>> sides;
  for (size_t n = 0; n < contours.size(); ++n) {
    const Contour& contour = contours[n];
    ASSERT_GE(contour.size(), 4u) << "contour " << n;
    ASSERT_EQ(contour.size() % 2, 0u) << "contour " << n;
    for (size_t i = 0; i < contour.size(); ++i) {
      const auto& [ax, ay] = contour[i];
      const auto& [bx, by] = contour[(i + 1) % contour.size()];
      const auto& [cx, cy] = contour[(i + 2) % contour.size()];
      const bool across = ay == by && ax != bx;
      const bool upright = ax == bx && ay != by;
      const bool next_across = by == cy && bx != cx;
      const bool next_upright = bx == cx && by != cy;
      ASSERT_TRUE((across && next_upright) || (upright && next_across))
          << "contour " << n << " point " << i + 1;
      if (upright) sides.push_back({ax, std::min(ay, by), std::max(ay, by), by > ay ? 1 : -1});
    }
  }
  // Row by row, how often the contours wind round each pixel centre, counted
  // anticlockwise (-1 inside a clockwise contour): the sides the row crosses
  // to the right of the centre, each +1 going up and -1 going down. Centres
  // lie on no side (the sides lie on pixel edges).
  const int64_t upp = em / b.height;
  std::string wrong;
  for (uint32_t r = 0; r < b.height; ++r) {
    const int64_t y2 = 2 * (em - r * upp + dy) - upp;  // twice the centre's y
    std::vector<std::pair<int64_t, int>> crossed;      // twice x, and direction
    int turns = 0;
    for (const auto& [x, low, high, direction] : sides) {
      if (2 * low < y2 && y2 < 2 * high) {
        crossed.emplace_back(2 * x, direction);
        turns += direction;
      }
    }
    std::sort(crossed.begin(), crossed.end());
    size_t passed = 0;
    for (uint32_t c = 0; c < b.width; ++c) {
      const int64_t x2 = 2 * (c * upp + dx) + upp;
      while (passed < crossed.size() && crossed[passed].first < x2) {
        turns -= crossed[passed++].second;
      }
      const int expected = b.bytes[size_t{r} * b.width + c] != 0 ? -1 : 0;
      if (turns != expected) wrong += fmt::format(" ({}, {}): {}", r, c, turns);
    }
  }
  EXPECT_EQ(wrong, "") << "pixels (row, column) wound wrongly";
}

TEST(GlyphOutline, RecordHoldsTheBoundaryOfTheInk) {
  struct Case {
    std::string name;
    GlyphBitmap bitmap;
    uint16_t em;
    int16_t ascent, descender;
    uint16_t advance;
    GlyphEdgeBleed bleed;
    int contours = -1, points = -1;  // -1: not counted here
  };
  const Case cases[] = {
      {"one pixel", filled(1, 1, 1), 16, 13, -3, 16, kCentred, 1, 4},
      {"one column", bitmap_from_rows({"#", ".", "@", "#"}), 64, 51, -13, 16, kCentred, 2, 8},
      {"one row, odd width", bitmap_from_rows({"#.##.@#"}), 16, 13, -3, 112, kCentred, 3, 12},
      {"full ink, odd size", filled(7, 7, 1), 112, 89, -23, 112, kCentred, 1, 4},
      {"full ink of another value", filled(5, 3, 200), 48, 38, -10, 80, kCentred, 1, 4},
      {"ink only in the corners", bitmap_from_rows({"#...#", ".....", "#...#"}), 48, 38, -10, 80,
       kCentred, 4, 16},
      {"gaps between runs", bitmap_from_rows({"##..##.#", "........", ".###...#"}), 48, 38, -10,
       128, kCentred, 5, 20},
      {"a hole", bitmap_from_rows({"###", "#.#", "###"}), 48, 38, -10, 48, kCentred, 2, 8},
      {"an L and a step", bitmap_from_rows({"#..", "#..", "##.", ".##"}), 64, 51, -13, 48, kCentred,
       1, 10},
      {"speckle 64 x 64", speckle(64, 64, 5), 1024, 819, -205, 1024, kCentred},
      {"speckle 33 x 17", speckle(33, 17, 6), 272, 217, -55, 528, kCentred},
      {"tile in place", speckle(12, 24, 7), 384, 307, -77, 192, kInPlace},
      {"tile bleeding on every edge", filled(6, 6, 1), 96, 77, -19, 96, kAllEdges, 1, 4},
      {"tile bleeding, no ink on the edges", bitmap_from_rows({"...", ".#.", "..."}), 48, 38, -10,
       48, kAllEdges, 1, 4},
      // 32,767 units per pixel: the square reaches the top of the range.
      {"coordinates at the upper limit", filled(1, 1, 1), 32767, 0, 0, 0, kInPlace, 1, 4},
      // Moved down by the whole range below zero.
      {"coordinates at the lower limit", filled(1, 1, 1), 32767, 0, -32767, 0, kInPlace, 1, 4},
      {"4,094 ink pixels", sparse_gaps(64, {{0, 0}, {40, 7}}), 1024, 819, -205, 1024, kCentred, 2,
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto glyph = glyph_outline_from_bitmap(c.bitmap, true, 0xF0001, c.em, c.ascent,
                                                 c.descender, c.advance, c.bleed);
    ASSERT_OK(glyph);
    const std::vector<Contour> contours = contours_of(glyph->data);
    if (c.contours >= 0) {
      EXPECT_EQ(glyph->contour_count, c.contours);
      EXPECT_EQ(glyph->point_count, c.points);
    }
    EXPECT_EQ(glyph->contour_count, contours.size());
    EXPECT_EQ(glyph->data.size(), size_t{12} + 2 * glyph->contour_count + 5 * glyph->point_count);
    // The box the bitmap's ink spans, bleed included, and the shift the glyph
    // was given: none across and down by the descent for a tile, else its box
    // centred within half a pixel, never exactly half a pixel off the grid.
    int64_t left = INT64_MAX, right = INT64_MIN, top = INT64_MIN, bottom = INT64_MAX;
    for (uint32_t r = 0; r < c.bitmap.height; ++r) {
      for (uint32_t col = 0; col < c.bitmap.width; ++col) {
        if (c.bitmap.bytes[size_t{r} * c.bitmap.width + col] == 0) continue;
        const auto sides = pixel_sides(c.bitmap, c.em, c.bleed, r, col);
        left = std::min(left, sides[0]);
        right = std::max(right, sides[1]);
        top = std::max(top, sides[2]);
        bottom = std::min(bottom, sides[3]);
      }
    }
    const int64_t dx = glyph->x_min - left;
    const int64_t dy = glyph->y_min - bottom;
    EXPECT_EQ(glyph->x_max, right + dx);
    EXPECT_EQ(glyph->y_max, top + dy);
    const int64_t upp = c.em / c.bitmap.height;
    if (c.bleed.centered) {
      EXPECT_LE(std::abs(2 * dx - (c.advance - left - right)), upp);
      EXPECT_LE(std::abs(2 * dy - (c.ascent + c.descender - top - bottom)), upp);
      if (upp % 2 == 0) {
        EXPECT_NE(((dx % upp) + upp) % upp, upp / 2);
        EXPECT_NE(((dy % upp) + upp) % upp, upp / 2);
      }
    } else {
      EXPECT_EQ(dx, 0);
      EXPECT_EQ(dy, c.descender);
    }
    EXPECT_EQ(glyph->lsb, glyph->x_min);
    EXPECT_EQ((std::vector<int>{i16_at(glyph->data, 2), i16_at(glyph->data, 4),
                                i16_at(glyph->data, 6), i16_at(glyph->data, 8)}),
              (std::vector<int>{glyph->x_min, glyph->y_min, glyph->x_max, glyph->y_max}));
    expect_outline_covers_the_ink(contours, c.bitmap, c.em, dx, dy);

    // The same record written into a buffer of its own size.
    ASSERT_EQ(glyf_record_size(c.bitmap), glyph->data.size());
    Bytes record(glyph->data.size(), 0xEE);
    const auto into = glyph_outline_into(record, c.bitmap, true, 0xF0001, c.em, c.ascent,
                                         c.descender, c.advance, c.bleed);
    ASSERT_OK(into);
    EXPECT_EQ(record, glyph->data);
    TtfGlyph without_data = *glyph;
    without_data.data.clear();
    EXPECT_EQ(*into, without_data);
  }
}

TEST(GlyphOutline, NamesTheFirstCoordinateOutOfRange) {
  const std::string range =
      " overflowed i16 range: out of range integral type conversion attempted";
  struct Case {
    std::string name;
    GlyphBitmap bitmap;
    uint16_t em;
    int16_t ascent, descender;
    uint16_t advance;
    GlyphEdgeBleed bleed;
    std::string message;
  };
  // em 65,534 over 2 rows: 32,767 units per pixel, so the second column ends
  // past the range and the third starts past it.
  const Case cases[] = {
      {"left side of the first pixel in reading order", bitmap_from_rows({"..#", ".#."}), 65534, 0,
       0, 0, kInPlace, "x0 after TTF edge bleed" + range},
      {"right side, before a later pixel's left side", bitmap_from_rows({".#.", "..#"}), 65534, 0,
       0, 0, kInPlace, "x1 after TTF edge bleed" + range},
      {"top edge bleed",
       filled(1, 1, 1),
       32767,
       0,
       0,
       0,
       {false, GlyphEdges{false, false, true, false, BleedLevel::Off, BleedLevel::Weak}},
       "top after TTF edge bleed" + range},
      // 64 units per pixel; the advance moves the ink 32,735 units right.
      {"x after centring", bitmap_from_rows({"#..."}), 64, 51, -13, 65535, kCentred,
       "x coordinate after TTF centering" + range},
      {"y after the descender", bitmap_from_rows({"#...", "...."}), 32, 25, 32760, 32, kInPlace,
       "y coordinate after TTF centering" + range},
      // 16,383 units per pixel, moved 16,384 right: the second column's right
      // side leaves the range, and so does the top row's top (moved up) or the
      // bottom row's bottom (moved down). Reading order decides which is named.
      {"y of an earlier point before x of a later one", bitmap_from_rows({"#.", ".#"}), 32767,
       32767, 32767, 65535, kCentred, "y coordinate after TTF centering" + range},
      {"x of an earlier point before y of a later one", bitmap_from_rows({".#", "#."}), 32767,
       -32768, -32768, 65535, kCentred, "x coordinate after TTF centering" + range},
      // 16,383 units per pixel and as much bleed to the left: the top side of
      // the first row runs 49,149 units, too far for the distance between two
      // points.
      {"distance between points past the range",
       bitmap_from_rows({"##", ".."}),
       32766,
       0,
       0,
       0,
       {false, GlyphEdges{true, false, false, false, BleedLevel::Weak, BleedLevel::Off}},
       "x coordinate delta" + range},
      {"a coordinate out of range at the 16,384th pixel", filled(16385, 1, 1), 2, 0, 0, 2, kCentred,
       "x1 after TTF edge bleed" + range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto glyph = glyph_outline_from_bitmap(c.bitmap, true, 0xF0000, c.em, c.ascent,
                                                 c.descender, c.advance, c.bleed);
    ASSERT_FALSE(glyph);
    EXPECT_EQ(glyph.error().full_text(), c.message);
    Bytes record(glyf_record_size(c.bitmap));
    const auto into = glyph_outline_into(record, c.bitmap, true, 0xF0000, c.em, c.ascent,
                                         c.descender, c.advance, c.bleed);
    ASSERT_FALSE(into);
    EXPECT_EQ(into.error().full_text(), c.message);
  }
}

// Pixels (row, column) of one row from one column to another.
std::vector<std::pair<uint32_t, uint32_t>> row_run(uint32_t row, uint32_t from, uint32_t to) {
  std::vector<std::pair<uint32_t, uint32_t>> ink;
  for (uint32_t c = from; c <= to; ++c) ink.emplace_back(row, c);
  return ink;
}

// Tiles of very large glyphs with strong bleed: every point is in range, but
// the outline may travel further from one point to the next than the record's
// signed 16-bit distances reach. Such a glyph fails instead of being written
// with a wrong shape; one just as wide whose consecutive points are near
// enough is written exactly.
TEST(GlyphOutline, FailsWhenConsecutivePointsLieTooFarApart) {
  const std::string range =
      " overflowed i16 range: out of range integral type conversion attempted";
  const GlyphEdges sideways{true, true, false, false, BleedLevel::Strong, BleedLevel::Off};
  const GlyphEdges downwards{false, false, false, true, BleedLevel::Off, BleedLevel::Strong};
  const GlyphEdges both{true, true, false, true, BleedLevel::Strong, BleedLevel::Strong};
  std::vector<std::pair<uint32_t, uint32_t>> column;
  for (uint32_t r = 0; r < 1830; ++r) column.emplace_back(r, 0);
  struct Case {
    std::string name;
    uint32_t glyph_size;
    std::vector<std::pair<uint32_t, uint32_t>> ink;  // rows and columns
    GlyphEdges edges;
    std::string message;  // empty: the glyph is written
  };
  const Case cases[] = {
      // Glyph size 1,800 at 16 units per pixel: 2,400 units of bleed, so the
      // outline spans 33,600 units from -2,400 to 31,200.
      {"along a row as wide as the outline", 1800, row_run(0, 0, 1799), sideways,
       "x coordinate delta" + range},
      {"from the left edge on to the right edge", 1800, {{0, 0}, {0, 1799}}, sideways, ""},
      // Each contour starts at its top left corner, after the left side of the
      // one before.
      {"from the right edge back to the left edge", 1800, {{0, 1799}, {1, 0}}, sideways, ""},
      // Glyph size 1,830: 3,660 units of bleed below the last row; from the
      // first row's top down to there is 32,940 units.
      {"down a column as tall as the outline", 1830, column, downwards,
       "y coordinate delta" + range},
      {"from the top row down to the bleeding bottom row",
       1830,
       {{0, 0}, {1829, 0}},
       downwards,
       ""},
      {"from one corner to the opposite one", 1830, {{0, 1829}, {1829, 0}}, both, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GlyphBitmap bitmap = sparse(c.glyph_size, c.ink);
    const GlyphEdgeBleed bleed{false, c.edges};
    const auto em = static_cast<uint16_t>(c.glyph_size * 16);
    const auto descender = static_cast<int16_t>(-((em + 2) / 5));
    const auto ascent = static_cast<int16_t>(em + descender);
    const auto glyph =
        glyph_outline_from_bitmap(bitmap, true, 0xF0002, em, ascent, descender, em, bleed);
    Bytes record(glyf_record_size(bitmap), 0xEE);
    const auto into =
        glyph_outline_into(record, bitmap, true, 0xF0002, em, ascent, descender, em, bleed);
    if (!c.message.empty()) {
      ASSERT_FALSE(glyph);
      EXPECT_EQ(glyph.error().full_text(), c.message);
      ASSERT_FALSE(into);
      EXPECT_EQ(into.error().full_text(), c.message);
      continue;
    }
    ASSERT_OK(glyph);
    EXPECT_TRUE(glyph->x_max - glyph->x_min > INT16_MAX || glyph->y_max - glyph->y_min > INT16_MAX);
    const Bytes expected = isolated_pixels_record(bitmap, em, bleed, 0, descender);
    EXPECT_EQ(glyph->data, expected);
    ASSERT_OK(into);
    EXPECT_EQ(record, expected);
  }
}

TEST(GlyphOutline, HeavyInkIsOutlinedByTheBoundaryOfItsAreas) {
  // A full 64 x 64 glyph: one contour round the whole box, clockwise from
  // its top left corner, centred.
  const auto full = glyph_outline_from_bitmap(filled(64, 64, 1), true, 0xF0001, 1024, 819, -205,
                                              1024, kCentred, "full.png");
  ASSERT_OK(full);
  Bytes expected;
  for (const int16_t v : {1, 0, -205, 1024, 819}) put_i16(expected, v);
  put_u16(expected, 3);  // endPtsOfContours
  put_u16(expected, 0);  // instructionLength
  for (int i = 0; i < 4; ++i) put_u8(expected, 1);
  for (const int16_t v : {0, 1024, 0, -1024}) put_i16(expected, v);
  for (const int16_t v : {819, 0, -1024, 0}) put_i16(expected, v);
  EXPECT_EQ(full->data, expected);
  EXPECT_EQ(*full, (TtfGlyph{expected, true, 0xF0001, 1024, 0, 0, -205, 1024, 819, 1, 4}));

  struct Case {
    std::string name;
    GlyphBitmap bitmap;
    uint16_t em;
    int16_t ascent, descender;
    GlyphEdgeBleed bleed;
    uint16_t contours, points;
    int16_t x_min, y_min, x_max, y_max;
  };
  const Case cases[] = {
      // The outline round the box and one hole, anticlockwise round the gap.
      {"4,095 ink pixels", sparse_gaps(64, {{40, 7}}), 1024, 819, -205, kCentred, 2, 8, 0, -205,
       1024, 819},
      {"16,384 ink pixels", filled(128, 128, 1), 2048, 1638, -410, kCentred, 1, 4, 0, -410, 2048,
       1638},
      {"16,385 ink pixels in a row", filled(16385, 1, 1), 1, 0, 0, kCentred, 1, 4, -8192, 0, 8193,
       1},
      // Bleed widens the box's sides as it widens the squares at the edges.
      {"a tile bleeding on every edge", filled(64, 64, 1), 1024, 819, -205, kAllEdges, 1, 4, -84,
       -269, 1108, 883},
      // Diagonal neighbours are one contour, which touches itself at corners.
      {"ink touching only at corners", sparse_gaps(70, {{0, 1}, {1, 0}}), 1120, 896, -224, kCentred,
       1, 12, 0, -224, 1120, 896},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto glyph = glyph_outline_from_bitmap(c.bitmap, true, 0xF0001, c.em, c.ascent,
                                                 c.descender, c.em, c.bleed, "p.png");
    ASSERT_OK(glyph);
    EXPECT_EQ(glyph->contour_count, c.contours);
    EXPECT_EQ(glyph->point_count, c.points);
    EXPECT_EQ((std::vector<int>{glyph->x_min, glyph->y_min, glyph->x_max, glyph->y_max}),
              (std::vector<int>{c.x_min, c.y_min, c.x_max, c.y_max}));
    EXPECT_EQ(glyph->data.size(), size_t{12} + 2 * c.contours + 5 * c.points);
    ASSERT_EQ(glyf_record_size(c.bitmap), glyph->data.size());
    Bytes record(glyph->data.size(), 0xEE);
    const auto into = glyph_outline_into(record, c.bitmap, true, 0xF0001, c.em, c.ascent,
                                         c.descender, c.em, c.bleed, "p.png");
    ASSERT_OK(into);
    EXPECT_EQ(record, glyph->data);
  }
}

// A bitmap whose pixel at row r and column c is ink when `ink(r, c)`.
template <class Ink>
GlyphBitmap drawn(uint32_t size, Ink ink) {
  GlyphBitmap b{{}, size, size};
  for (uint32_t r = 0; r < size; ++r) {
    for (uint32_t c = 0; c < size; ++c) b.bytes.push_back(ink(r, c) ? 1 : 0);
  }
  return b;
}

// Where two ink pixels touch only at a corner, so do the two without ink: the
// outline joins the pair whose pixels have fewer neighbours of their own
// value, so that a thin line of ink or a thin gap stays one area. Joining the
// ink at every such corner turned each gap of a fine hatch into a row of
// one-pixel holes, more contours than a glyph can have.
TEST(GlyphOutline, PixelsTouchingOnlyAtACornerJoinTheThinnerPair) {
  struct Case {
    std::string name;
    GlyphBitmap bitmap;
    int contours, points;  // points -1: not counted here
  };
  const Case cases[] = {
      {"two blocks touching at a corner", bitmap_from_rows({"##..", "##..", "..##", "..##"}), 1, 8},
      {"a thin diagonal line", bitmap_from_rows({"#...", ".#..", "..#.", "...#"}), 1, 16},
      {"a thin diagonal gap",
       bitmap_from_rows({"######", "####.#", "###.##", "##.###", "#.####", "######"}), 2, 20},
      // Neither pair thinner: the ink is joined, round every gap inside.
      {"one-pixel checkerboard", drawn(16, [](uint32_t r, uint32_t c) { return (r + c) % 2 == 0; }),
       99, -1},
      // 45-degree bands of ink two pixels wide, and gaps of one pixel between
      // them whose pixels touch only at corners: each band is a contour (the
      // ink joined, each gap pixel inside would be a hole: 5,293 contours).
      {"a hatch of one-pixel gaps",
       drawn(128, [](uint32_t r, uint32_t c) { return (r + c) % 3 != 2; }), 85, -1},
      {"a hatch of one-pixel lines",
       drawn(128, [](uint32_t r, uint32_t c) { return (r + c) % 4 == 0; }), 64, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TtfMetrics m = ttf_metrics(c.bitmap.height);
    const auto em = static_cast<uint16_t>(m.em);
    const auto descender = static_cast<int16_t>(-m.descent);
    const auto glyph =
        glyph_outline_from_bitmap(c.bitmap, true, 0xF0001, em, static_cast<int16_t>(m.ascent),
                                  descender, em, kInPlace, "p.png");
    ASSERT_OK(glyph);
    EXPECT_EQ(glyph->contour_count, c.contours);
    if (c.points >= 0) {
      EXPECT_EQ(glyph->point_count, c.points);
    }
    expect_outline_covers_the_ink(contours_of(glyph->data), c.bitmap, em, 0, descender);
    EXPECT_EQ(glyf_record_size(c.bitmap), glyph->data.size());
  }
}

// Every second pixel ink, in a checkerboard of `cell` pixel squares.
GlyphBitmap checkerboard(uint32_t size, uint32_t cell) {
  GlyphBitmap b{{}, size, size};
  for (uint32_t r = 0; r < size; ++r) {
    for (uint32_t c = 0; c < size; ++c) b.bytes.push_back((r / cell + c / cell) % 2 == 0 ? 1 : 0);
  }
  return b;
}

TEST(GlyphOutline, ABoundaryTooDetailedToBeDrawnNamesThePictureAndWhatToChange) {
  struct Case {
    std::string name;
    GlyphBitmap bitmap;
    std::string message;
  };
  // Every second pixel ink: one contour through the corners where the ink
  // touches, and a hole round each pixel without ink inside it (94 x 94 / 2).
  // Stripes two pixels wide running corner to corner: few contours, and a
  // point at every pixel's corner along their stepped sides.
  GlyphBitmap stripes{{}, 256, 256};
  for (uint32_t r = 0; r < 256; ++r) {
    for (uint32_t c = 0; c < 256; ++c) stripes.bytes.push_back((r + c) % 4 < 2 ? 1 : 0);
  }
  const Case cases[] = {
      {"one-pixel checkerboard", checkerboard(96, 1),
       "picture images/checks.png cannot be drawn as a TrueType glyph at glyph_size 96: its "
       "outline needs 4419 contours where a glyph can have at most 4094; change the picture's "
       "threshold or use a smaller glyph_size"},
      // Bands of ink with gaps of one pixel: joining the ink makes a hole of
      // every gap pixel, parting it leaves few contours but a point at every
      // pixel's corner along the bands' stepped sides.
      {"a hatch of one-pixel gaps",
       drawn(192, [](uint32_t r, uint32_t c) { return (r + c) % 4 != 3; }),
       "picture images/checks.png cannot be drawn as a TrueType glyph at glyph_size 192: its "
       "outline needs 36864 points where a glyph can have at most 32756; change the picture's "
       "threshold or use a smaller glyph_size"},
      {"diagonal stripes", stripes,
       "picture images/checks.png cannot be drawn as a TrueType glyph at glyph_size 256: its "
       "outline needs 65536 points where a glyph can have at most 32756; change the picture's "
       "threshold or use a smaller glyph_size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TtfMetrics m = ttf_metrics(c.bitmap.height);
    const auto em = static_cast<uint16_t>(m.em);
    const auto ascent = static_cast<int16_t>(m.ascent);
    const auto descender = static_cast<int16_t>(-m.descent);
    const auto glyph = glyph_outline_from_bitmap(c.bitmap, true, 0xF0001, em, ascent, descender, em,
                                                 kCentred, "images/checks.png");
    ASSERT_FALSE(glyph);
    EXPECT_EQ(glyph.error().full_text(), c.message);
    Bytes record(glyf_record_size(c.bitmap));
    const auto into = glyph_outline_into(record, c.bitmap, true, 0xF0001, em, ascent, descender, em,
                                         kCentred, "images/checks.png");
    ASSERT_FALSE(into);
    EXPECT_EQ(into.error().full_text(), c.message);
  }
}

}  // namespace
}  // namespace tallowick
