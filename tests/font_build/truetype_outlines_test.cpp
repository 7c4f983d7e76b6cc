#include "font_build/truetype_outlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

// The record as the format describes it, built from a list of points: one
// contour per ink pixel in reading order, its square clockwise from the bottom
// left corner, coordinates as deltas from the point before (the first from 0),
// every point moved by (dx, dy).
Bytes reference_record(const GlyphBitmap& b, int64_t em, const GlyphEdgeBleed& bleed, int64_t dx,
                       int64_t dy) {
  const int64_t upp = em / b.height;
  BleedAmounts amounts;
  if (bleed.edges) amounts = *bleed_amounts(static_cast<uint32_t>(em), b.height, *bleed.edges);
  std::vector<std::pair<int64_t, int64_t>> points;
  for (uint32_t r = 0; r < b.height; ++r) {
    for (uint32_t c = 0; c < b.width; ++c) {
      if (b.bytes[size_t{r} * b.width + c] == 0) continue;
      int64_t left = c * upp;
      int64_t right = left + upp;
      int64_t top = em - r * upp;
      int64_t bottom = top - upp;
      if (bleed.edges && bleed.edges->left && c == 0) left -= amounts.horizontal;
      if (bleed.edges && bleed.edges->right && c == b.width - 1) right += amounts.horizontal;
      if (bleed.edges && bleed.edges->top && r == 0) top += amounts.vertical;
      if (bleed.edges && bleed.edges->bottom && r == b.height - 1) bottom -= amounts.vertical;
      for (const auto& [x, y] :
           {std::pair{left, bottom}, {left, top}, {right, top}, {right, bottom}}) {
        points.emplace_back(x + dx, y + dy);
      }
    }
  }
  int64_t x_min = INT64_MAX, y_min = INT64_MAX, x_max = INT64_MIN, y_max = INT64_MIN;
  for (const auto& [x, y] : points) {
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
  }
  Bytes out;
  put_u16(out, static_cast<uint16_t>(points.size() / 4));
  for (const int64_t v : {x_min, y_min, x_max, y_max}) put_i16(out, static_cast<int16_t>(v));
  for (size_t i = 3; i < points.size(); i += 4) put_u16(out, static_cast<uint16_t>(i));
  put_u16(out, 0);
  for (size_t i = 0; i < points.size(); ++i) put_u8(out, 1);
  int64_t previous = 0;
  for (const auto& p : points) put_i16(out, narrowed(p.first - std::exchange(previous, p.first)));
  previous = 0;
  for (const auto& p : points) {
    put_i16(out, narrowed(p.second - std::exchange(previous, p.second)));
  }
  return out;
}

// The first ink pixel's left and bottom edge before any shift, to recover the
// shift a glyph was given from where its outline starts.
std::pair<int64_t, int64_t> first_corner(const GlyphBitmap& b, int64_t em,
                                         const GlyphEdgeBleed& bleed) {
  const int64_t upp = em / b.height;
  BleedAmounts amounts;
  if (bleed.edges) amounts = *bleed_amounts(static_cast<uint32_t>(em), b.height, *bleed.edges);
  for (uint32_t r = 0; r < b.height; ++r) {
    for (uint32_t c = 0; c < b.width; ++c) {
      if (b.bytes[size_t{r} * b.width + c] == 0) continue;
      int64_t left = c * upp;
      int64_t bottom = em - r * upp - upp;
      if (bleed.edges && bleed.edges->left && c == 0) left -= amounts.horizontal;
      if (bleed.edges && bleed.edges->bottom && r == b.height - 1) bottom -= amounts.vertical;
      return {left, bottom};
    }
  }
  return {0, 0};
}

int16_t i16_at(const Bytes& b, size_t at) { return static_cast<int16_t>(b[at] << 8 | b[at + 1]); }

TEST(GlyphOutline, RecordHoldsOneSquarePerInkPixelInReadingOrder) {
  struct Case {
    std::string name;
    GlyphBitmap bitmap;
    uint16_t em;
    int16_t ascent, descender;
    uint16_t advance;
    GlyphEdgeBleed bleed;
  };
  const Case cases[] = {
      {"one pixel", filled(1, 1, 1), 16, 13, -3, 16, kCentred},
      {"one column", bitmap_from_rows({"#", ".", "@", "#"}), 64, 51, -13, 16, kCentred},
      {"one row, odd width", bitmap_from_rows({"#.##.@#"}), 16, 13, -3, 112, kCentred},
      {"full ink, odd size", filled(7, 7, 1), 112, 89, -23, 112, kCentred},
      {"full ink of another value", filled(5, 3, 200), 48, 38, -10, 80, kCentred},
      {"ink only in the corners", bitmap_from_rows({"#...#", ".....", "#...#"}), 48, 38, -10, 80,
       kCentred},
      {"gaps between runs", bitmap_from_rows({"##..##.#", "........", ".###...#"}), 48, 38, -10,
       128, kCentred},
      {"speckle 64 x 64", speckle(64, 64, 5), 1024, 819, -205, 1024, kCentred},
      {"speckle 33 x 17", speckle(33, 17, 6), 272, 217, -55, 528, kCentred},
      {"tile in place", speckle(12, 24, 7), 384, 307, -77, 192, kInPlace},
      {"tile bleeding on every edge", filled(6, 6, 1), 96, 77, -19, 96, kAllEdges},
      {"tile bleeding, no ink on the edges", bitmap_from_rows({"...", ".#.", "..."}), 48, 38, -10,
       48, kAllEdges},
      // 32,767 units per pixel: the square reaches the top of the range.
      {"coordinates at the upper limit", filled(1, 1, 1), 32767, 0, 0, 0, kInPlace},
      // Moved down by the whole range below zero.
      {"coordinates at the lower limit", filled(1, 1, 1), 32767, 0, -32767, 0, kInPlace},
      {"4,094 ink pixels, the most a glyph draws as squares", sparse_gaps(64, {{0, 0}, {40, 7}}),
       1024, 819, -205, 1024, kCentred},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto glyph = glyph_outline_from_bitmap(c.bitmap, true, 0xF0001, c.em, c.ascent,
                                                 c.descender, c.advance, c.bleed);
    ASSERT_OK(glyph);
    const size_t ink = static_cast<size_t>(
        std::count_if(c.bitmap.bytes.begin(), c.bitmap.bytes.end(), [](uint8_t v) { return v; }));
    EXPECT_EQ(glyph->contour_count, ink);
    EXPECT_EQ(glyph->point_count, 4 * ink);
    // The shift the glyph was given, from where its first contour starts.
    const auto [left, bottom] = first_corner(c.bitmap, c.em, c.bleed);
    const int64_t dx = i16_at(glyph->data, 10 + 2 * ink + 2 + 4 * ink) - left;
    const int64_t dy = i16_at(glyph->data, 10 + 2 * ink + 2 + 12 * ink) - bottom;
    if (!c.bleed.centered) {
      EXPECT_EQ(dx, 0);
      EXPECT_EQ(dy, c.descender);
    }
    const Bytes expected = reference_record(c.bitmap, c.em, c.bleed, dx, dy);
    EXPECT_EQ(glyph->data, expected);
    EXPECT_EQ(glyph->x_min, i16_at(expected, 2));
    EXPECT_EQ(glyph->lsb, i16_at(expected, 2));
    EXPECT_EQ(glyph->y_min, i16_at(expected, 4));
    EXPECT_EQ(glyph->x_max, i16_at(expected, 6));
    EXPECT_EQ(glyph->y_max, i16_at(expected, 8));

    // The same record written into a buffer of its own size.
    ASSERT_EQ(glyf_record_size(c.bitmap), expected.size());
    Bytes record(expected.size(), 0xEE);
    const auto into = glyph_outline_into(record, c.bitmap, true, 0xF0001, c.em, c.ascent,
                                         c.descender, c.advance, c.bleed);
    ASSERT_OK(into);
    EXPECT_EQ(record, expected);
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
      // 16,383 units per pixel and as much bleed to the left: from the end of
      // the first row to the start of the second is 49,149 units, too far for
      // the distance between two points.
      {"distance between points past the range",
       bitmap_from_rows({".#", "#."}),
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

// Tiles of very large glyphs with strong bleed: every point is in range, but
// from one square to the next the outline may travel further than the record's
// signed 16-bit distances reach. Such a glyph fails instead of being written
// with a wrong shape; one just as wide whose consecutive points are near
// enough is written exactly.
TEST(GlyphOutline, FailsWhenConsecutivePointsLieTooFarApart) {
  const std::string range =
      " overflowed i16 range: out of range integral type conversion attempted";
  const GlyphEdges sideways{true, true, false, false, BleedLevel::Strong, BleedLevel::Off};
  const GlyphEdges downwards{false, false, false, true, BleedLevel::Off, BleedLevel::Strong};
  const GlyphEdges both{true, true, false, true, BleedLevel::Strong, BleedLevel::Strong};
  struct Case {
    std::string name;
    uint32_t glyph_size;
    std::vector<std::pair<uint32_t, uint32_t>> ink;  // rows and columns
    GlyphEdges edges;
    std::string message;  // empty: the glyph is written
  };
  const Case cases[] = {
      // Glyph size 1,800: 16 units per pixel and 2,400 units of bleed, so the
      // outline spans 33,600 units from -2,400 to 31,200.
      {"from the right edge back to the left edge",
       1800,
       {{0, 1799}, {1, 0}},
       sideways,
       "x coordinate delta" + range},
      {"from the left edge on to the right edge", 1800, {{0, 0}, {0, 1799}}, sideways, ""},
      {"back to the left edge after a row as wide as the outline",
       1800,
       {{0, 0}, {0, 1799}, {1, 0}},
       sideways,
       "x coordinate delta" + range},
      // Glyph size 1,830: 3,660 units of bleed below the last row; from the
      // first row's bottom down to there is 32,924 units.
      {"from the top row down to the bleeding bottom row",
       1830,
       {{0, 0}, {1829, 0}},
       downwards,
       "y coordinate delta" + range},
      {"down to the bleeding bottom row by way of a middle row",
       1830,
       {{0, 0}, {915, 0}, {1829, 0}},
       downwards,
       ""},
      {"both too far at the same point: x is named",
       1830,
       {{0, 1829}, {1829, 0}},
       both,
       "x coordinate delta" + range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GlyphBitmap bitmap = sparse(c.glyph_size, c.ink);
    const TtfMetrics m = ttf_metrics(c.glyph_size);
    const GlyphEdgeBleed bleed{false, c.edges};
    const auto em = static_cast<uint16_t>(m.em);
    const auto ascent = static_cast<int16_t>(m.ascent);
    const auto descender = static_cast<int16_t>(-m.descent);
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
    const Bytes expected = reference_record(bitmap, m.em, bleed, 0, descender);
    EXPECT_EQ(glyph->data, expected);
    ASSERT_OK(into);
    EXPECT_EQ(record, expected);
  }
}

TEST(GlyphOutline, InkPastTheSquaresAFontEngineDrawsIsOutlinedByItsBoundary) {
  // A full 64 x 64 glyph: one contour round the whole box, clockwise from
  // its top left corner, centred as its squares would be.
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
