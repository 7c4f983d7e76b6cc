/*
 * Tests the way from glyph bitmaps to a finished TrueType font, both as bytes in memory and as a
 * file on disk. The first tests look at single outlines: centring, bleed over tile edges, blank
 * glyphs and refused input. The next ones run encode_ttf and write_ttf over whole glyph lists,
 * where the bleed list runs parallel to the glyphs, and compare results, messages and leftover
 * files. Large and dense fonts are checked against records encoded one by one and against
 * FreeType's rendering. The closing fixture writes a small sample font for each of its tests and
 * hands it to independent tools.
 */
#include "font_build/truetype_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_io.h"
#include "support/file_size_limit.h"
#include "support/font_build_checks.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

using testing::bitmap_picture;
using testing::crop_to_ink;
using testing::speckle;

uint16_t u16_at(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// The width is taken from the first row, so the rows must be equally long; otherwise the byte
// count no longer matches width times height and the outline code refuses the bitmap.
GlyphBitmap bitmap_from_rows(const std::vector<std::string>& rows) {
  GlyphBitmap b;
  b.height = static_cast<uint32_t>(rows.size());
  b.width = rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size());
  for (const std::string& row : rows) {
    for (const char c : row) b.bytes.push_back(c == '#' ? 1 : 0);
  }
  return b;
}

// The flag asks for the ink to be centred in its box. Without it, as for grid tiles, the ink keeps
// its horizontal place in the cell; the optional part names the edges that bleed.
const GlyphEdgeBleed kCentred{true, std::nullopt};
const GlyphEdgeBleed kInPlace{false, std::nullopt};

TEST(GlyphOutline, CentresAStandardGlyphInItsBox) {
  GlyphBitmap bitmap{std::vector<uint8_t>(64 * 64, 0), 64, 64};
  // The only ink is the top left pixel, a square of 1024 / 64 = 16 units, so the expected outline
  // has just four points.
  bitmap.bytes[0] = 1;
  const auto glyph =
      glyph_outline_from_bitmap(bitmap, true, 0xF0000, 1024, 819, -205, 1024, kCentred);
  ASSERT_OK(glyph);
  // Centred; a horizontal shift of 31.5 pixels becomes 31 so that no pixel
  // centre lies on an edge. The vertical one (-44.3 pixels) stays.
  EXPECT_EQ(glyph->x_min + glyph->x_max, 1024 - 16);
  // The vertical middle is (819 - 205) / 2 = 307, so the 16-unit pixel spans 299 to 315.
  EXPECT_EQ(glyph->y_min + glyph->y_max, 819 - 205);
  Bytes expected;
  // The glyph header is the contour count followed by x_min, y_min, x_max and y_max.
  for (const int16_t v : {1, 496, 299, 512, 315}) put_i16(expected, v);
  // This is the index of the contour's last point, not the number of its points.
  put_u16(expected, 3);  // endPtsOfContours
  put_u16(expected, 0);  // instructionLength
  // Flag 1 marks a point on the curve and leaves the short and repeat bits clear, so each
  // coordinate below is a full 16-bit difference.
  for (int i = 0; i < 4; ++i) put_u8(expected, 1);
  // Clockwise from the top left corner.
  for (const int16_t v : {496, 16, 0, -16}) put_i16(expected, v);
  // The differences add up to (496, 315), (512, 315), (512, 299) and (496, 299); the closing edge
  // back to the start is implied.
  for (const int16_t v : {315, 0, -16, 0}) put_i16(expected, v);
  EXPECT_EQ(glyph->data, expected);
  EXPECT_EQ(glyph->lsb, 496);
  EXPECT_EQ(glyph->contour_count, 1);
  EXPECT_EQ(glyph->point_count, 4);
}

TEST(GlyphOutline, TileKeepsItsPlaceAndBleedsTowardsItsNeighbours) {
  // Only the upper row has ink. It touches the left, right and top edges but not the bottom one,
  // which the last case depends on.
  const GlyphBitmap tile = bitmap_from_rows({"##", ".."});
  struct Case {
    std::string name;
    GlyphEdgeBleed bleed;
    int16_t x_min, x_max, y_min, y_max;
  };
  // em 32 over 2 rows: 16 units per pixel; descender -7, ascent 25.
  const Case cases[] = {
      {"no edges: shifted down by the descent", kInPlace, 0, 32, 9, 25},
      {"left, weak",
       {false, GlyphEdges{true, false, false, false, BleedLevel::Weak, BleedLevel::Off}},
       -16,
       32,
       9,
       25},
      {"right and top, strong",
       {false, GlyphEdges{false, true, true, false, BleedLevel::Strong, BleedLevel::Strong}},
       0,
       64,
       9,
       57},
      {"bottom edge has no ink in the last row",
       {false, GlyphEdges{false, false, false, true, BleedLevel::Off, BleedLevel::Weak}},
       0,
       32,
       9,
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto glyph = glyph_outline_from_bitmap(tile, true, 0xF0000, 32, 25, -7, 32, c.bleed);
    ASSERT_OK(glyph);
    EXPECT_EQ(glyph->x_min, c.x_min);
    EXPECT_EQ(glyph->x_max, c.x_max);
    EXPECT_EQ(glyph->y_min, c.y_min);
    EXPECT_EQ(glyph->y_max, c.y_max);
    EXPECT_EQ(glyph->contour_count, 1);
  }
}

TEST(GlyphOutline, BleedAmountsFollowTheEm) {
  const GlyphEdges weak{true, true, true, true, BleedLevel::Weak, BleedLevel::Weak};
  const GlyphEdges strong{true, true, true, true, BleedLevel::Strong, BleedLevel::Strong};
  // The first amount is sideways and the second is vertical. Strong is exactly twice weak, 84 and
  // 128 after 42 and 64. In the last check a pixel is 16 units, and the weak bleed is still a
  // whole pixel although the em is that small.
  EXPECT_EQ(*bleed_amounts(1024, 64, weak), (BleedAmounts{42, 64}));
  EXPECT_EQ(*bleed_amounts(1024, 64, strong), (BleedAmounts{84, 128}));
  EXPECT_EQ(*bleed_amounts(16, 1, weak), (BleedAmounts{16, 16}));
}

TEST(GlyphOutline, BlankBitmapGivesAnEmptyRecordWithItsAdvance) {
  const GlyphBitmap blank{std::vector<uint8_t>(8 * 16, 0), 8, 16};
  const auto glyph = glyph_outline_from_bitmap(blank, true, 0x20, 256, 204, -52, 128, kCentred);
  ASSERT_TRUE(glyph);
  // A blank bitmap is a success, not an error: no outline data and zero extents, but the code
  // point and the advance of 128 are kept, as a space needs.
  EXPECT_EQ(*glyph, (TtfGlyph{{}, true, 0x20, 128, 0, 0, 0, 0, 0, 0, 0}));
}

// GCC 12 false positive at -O2: the cases' bitmaps "may be used uninitialized" when destroyed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(GlyphOutline, RefusesBitmapsItCannotOutline) {
  struct Case {
    GlyphBitmap bitmap;
    std::string message;
  };
  const Case cases[] = {
      {{{}, 0, 4}, "glyph bitmap size must be > 0 for TTF export"},
      {{{1, 1, 1}, 2, 2}, "glyph bitmap pixel count mismatch: expected 4, got 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto glyph = glyph_outline_from_bitmap(c.bitmap, true, 0, 64, 51, -13, 64, kCentred);
    ASSERT_FALSE(glyph);
    EXPECT_EQ(glyph.error().full_text(), c.message);
  }
}
#pragma GCC diagnostic pop

TEST(OffsetGlyphPoints, FailsAtTheFirstCoordinateOutOfRange) {
  // The first point still fits after the shift, but 32000 + 1000 = 33000 is above the 32767 that a
  // 16-bit coordinate can hold.
  std::vector<GlyphPoint> points = {{0, 0}, {32000, 10}};
  const auto moved = offset_glyph_points(points, 1000, 0);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "x coordinate after TTF centering overflowed i16 range");
}

TEST(EncodeTtf, RefusesWhatTheFormatCannotHold) {
  const FontGlyph tall{"tall", 0xF0000, speckle(64, 32, 1)};
  // At 16 units per pixel, 4096 columns make an advance of 65536, one more than 16 bits can hold.
  // The height of 2 matches the glyph size used below, so the height check does not answer first.
  const FontGlyph wide{"wide", 0xF0000, {std::vector<uint8_t>(4096 * 2, 0), 4096, 2}};
  // Every second pixel ink: more holes between the ink than a glyph may have
  // contours.
  FontGlyph fine{"fine", 0xF0001, {{}, 128, 128}};
  // Of the 126 * 126 inner pixels half are gaps closed in by ink, 7938 holes. With the one outer
  // contour around the ink that makes the 7939 in the message.
  for (uint32_t i = 0; i < 128 * 128; ++i) fine.bitmap.bytes.push_back((i / 128 + i) % 2);
  struct Case {
    std::string name;
    uint32_t glyph_size;
    std::vector<FontGlyph> glyphs;
    size_t bleeds;
    std::string message;
  };
  // The order of the checks shows in the messages. The first case also has glyphs of the wrong
  // height, yet the list mismatch is reported; the size 4096 is refused without a glyph. The cases
  // with a good glyph first make sure that a later failure still fails the whole font.
  const Case cases[] = {
      {"bleed list shorter",
       64,
       {tall, tall},
       1,
       "TTF export metadata mismatch: 2 glyphs but 1 centering flags"},
      {"glyph size 4096", 4096, {}, 0, "glyph_size is too large for TTF export"},
      {"wrong height", 64, {tall}, 1, "TTF export expected glyph height 64, got 64x32"},
      {"too wide", 2, {wide}, 1, "glyph width is too large for TTF export"},
      {"too detailed after a good glyph",
       128,
       {{"good", 0xF0000, speckle(128, 128, 3)}, fine},
       2,
       "picture fine cannot be drawn as a TrueType glyph at glyph_size 128: its outline needs "
       "7939 contours where a glyph can have at most 4094; change the picture's threshold or "
       "use a smaller glyph_size"},
      {"wrong height after a good glyph",
       64,
       {{"good", 0xF0000, speckle(64, 64, 3)}, tall},
       2,
       "TTF export expected glyph height 64, got 64x32"},
  };
  testing::TempDir dir;
  const std::filesystem::path path = dir / "x.ttf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GlyphEdgeBleed> bleeds(c.bleeds, kCentred);
    const auto font = encode_ttf("x", "id", c.glyph_size, c.glyphs, bleeds);
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().message(), c.message);
    // Written to a file, the same failure, and no half-written font left.
    const auto written = write_ttf(path, "x", "id", c.glyph_size, c.glyphs, bleeds);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.message);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// A font of `count` glyphs, about ten kilobytes each, so that its records
// are encoded and written in many pieces: speckled glyphs (many contours),
// blank ones between them, tiles and a glyph of one column.
std::vector<FontGlyph> large_font(std::vector<GlyphEdgeBleed>& bleeds, uint32_t count) {
  std::vector<FontGlyph> glyphs;
  for (uint32_t i = 0; i < count; ++i) {
    GlyphBitmap bitmap = speckle(i % 7 == 3 ? 1 : 64, 64, i);
    if (i % 5 == 2) std::fill(bitmap.bytes.begin(), bitmap.bytes.end(), 0);
    // Steps of three leave gaps between the code points, so no two of these glyphs can share a
    // cmap group.
    glyphs.push_back({fmt::format("g{}", i), 0xF0000 + i * 3, std::move(bitmap)});
    bleeds.push_back(i % 4 == 1 ? kInPlace : kCentred);
  }
  return glyphs;
}

TEST(WriteTtf, LargeFontIsTheFileOfRecordsEncodedOneByOne) {
  std::vector<GlyphEdgeBleed> bleeds;
  const std::vector<FontGlyph> glyphs = large_font(bleeds, 300);
  // The same font from records encoded each on its own and then assembled;
  // the .notdef is a box with a border of a sixteenth of the height.
  const TtfMetrics m = ttf_metrics(64);
  const auto em = static_cast<uint16_t>(m.em);
  const auto ascent = static_cast<int16_t>(m.ascent);
  const auto descender = static_cast<int16_t>(-m.descent);
  const auto half = static_cast<uint16_t>(m.half_width * 16);
  std::vector<TtfGlyph> records;
  GlyphBitmap box{std::vector<uint8_t>(size_t{m.half_width} * 64, 0), m.half_width, 64};
  for (uint32_t r = 0; r < 64; ++r) {
    for (uint32_t c = 0; c < m.half_width; ++c) {
      // The right border is tested as c + 4 >= half_width, which avoids an unsigned subtraction.
      // For 64 rows the border is 64 / 16 = 4 pixels.
      if (r < 4 || r >= 60 || c < 4 || c + 4 >= m.half_width) box.bytes[r * m.half_width + c] = 1;
    }
  }
  // The order of the records is the order of the glyph ids: .notdef must be glyph 0 and the space
  // glyph 1, with the caller's glyphs from 2 on. The false flag and code point 0 belong to .notdef
  // alone; the space goes in with true and 0x20.
  records.push_back(
      *glyph_outline_from_bitmap(box, false, 0, em, ascent, descender, half, kCentred));
  // The cleared box serves as the blank bitmap of the space, which so gets the same half-width
  // advance as .notdef.
  box.bytes.assign(box.bytes.size(), 0);
  records.push_back(
      *glyph_outline_from_bitmap(box, true, 0x20, em, ascent, descender, half, kCentred));
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const auto record = glyph_outline_from_bitmap(
        glyphs[i].bitmap, true, glyphs[i].codepoint, em, ascent, descender,
        static_cast<uint16_t>(glyphs[i].bitmap.width * 16), bleeds[i]);
    ASSERT_OK(record);
    records.push_back(*record);
  }
  const auto expected = build_font_file(records, em, ascent, descender, "Large", "project-2");
  ASSERT_OK(expected);
  // Without this size the comparison below could pass on a font written in one piece and would say
  // nothing about how the pieces are joined.
  ASSERT_GT(expected->size(), size_t{3} << 20);  // a dozen runs of records

  testing::TempDir dir;
  ASSERT_OK(write_ttf(dir / "large.ttf", "Large", "project-2", 64, glyphs, bleeds));
  const std::string written = testing::read_file(dir / "large.ttf");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of bytes.
  EXPECT_TRUE(written == std::string(expected->begin(), expected->end()));
  const auto in_memory = encode_ttf("Large", "project-2", 64, glyphs, bleeds);
  ASSERT_OK(in_memory);
  EXPECT_TRUE(*in_memory == *expected);
}

TEST(WriteTtf, FailedWriteIsReportedAfterAFailingGlyphAndRemovesTheFile) {
  std::vector<GlyphEdgeBleed> bleeds;
  std::vector<FontGlyph> glyphs = large_font(bleeds, 150);
  testing::TempDir dir;
  const std::filesystem::path path = dir / "large.ttf";
  // The limit of 1 MiB is below the size of 150 such glyphs, so the write breaks off partway. It
  // stays in force to the end of the test, and so covers the second call too.
  const testing::FileSizeLimit limit(1 << 20);
  const auto full = write_ttf(path, "Large", "project-2", 64, glyphs, bleeds);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().full_text(),
            "failed to write " + path.string() + ": File too large (os error 27)");
  EXPECT_FALSE(std::filesystem::exists(path));
  // A glyph that cannot be outlined is the failure, whatever was written before.
  glyphs.back().bitmap = speckle(64, 32, 1);
  const auto refused = write_ttf(path, "Large", "project-2", 64, glyphs, bleeds);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "TTF export expected glyph height 64, got 64x32");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A bitmap whose pixel at row r and column c is ink when `ink(r, c)`.
template <class Ink>
GlyphBitmap drawn(uint32_t width, uint32_t height, Ink ink) {
  GlyphBitmap b{{}, width, height};
  // Rows run on the outside because the bytes are stored row by row from the top.
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) b.bytes.push_back(ink(r, c) ? 1 : 0);
  }
  return b;
}

TEST(WriteTtf, FreeTypeDrawsEveryGlyphOfMuchInkAsItsBitmap) {
  // At glyph size 96 a glyph may have 9,216 ink pixels, more than a glyph can
  // have contours. Drawn at 96 pixels, each is its bitmap again, a tile
  // widened by its bleed: 64 units (4 pixels) sideways, 96 (6 pixels) up.
  constexpr uint32_t kSize = 96;
  const auto solid = [](uint32_t, uint32_t) { return true; };
  // The edge flags stand for left, right, top and bottom, followed by the sideways and the
  // vertical level.
  const GlyphEdgeBleed right{
      false, GlyphEdges{false, true, false, false, BleedLevel::Weak, BleedLevel::Off}};
  const GlyphEdgeBleed left_and_up{
      false, GlyphEdges{true, false, true, false, BleedLevel::Weak, BleedLevel::Weak}};
  GlyphBitmap speckle_gaps = speckle(kSize, kSize, 4);
  // Swapping ink and gaps turns a sparse speckle into a mostly filled square with many small
  // holes.
  for (uint8_t& pixel : speckle_gaps.bytes) pixel = pixel == 0 ? 1 : 0;
  struct Case {
    std::string name;
    GlyphBitmap bitmap;
    GlyphEdgeBleed bleed;
    GlyphBitmap expected;
  };
  // An empty expected bitmap means that the drawing must equal the input. Only the bleeding tiles
  // state their own result: 48 + 4 = 52 columns, and 96 + 6 = 102 rows for the one that also
  // bleeds upwards.
  std::vector<Case> cases = {
      {"filled square", drawn(kSize, kSize, solid), kCentred, {}},
      {"square holes",
       drawn(kSize, kSize, [](uint32_t r, uint32_t c) { return (r / 8 % 2 & c / 8 % 2) == 0; }),
       kCentred,
       {}},
      {"two-pixel checkerboard",
       drawn(kSize, kSize, [](uint32_t r, uint32_t c) { return (r / 2 + c / 2) % 2 == 0; }),
       kCentred,
       {}},
      {"lines touching only at corners under a filled half",
       drawn(kSize, kSize, [](uint32_t r, uint32_t c) { return r < 48 || (r + c) % 3 == 0; }),
       kCentred,
       {}},
      {"diagonal stripes",
       drawn(kSize, kSize, [](uint32_t r, uint32_t c) { return (r + c) % 4 < 2; }),
       kCentred,
       {}},
      {"gaps of a speckle", speckle_gaps, kCentred, {}},
      {"solid tile bleeding right", drawn(kSize / 2, kSize, solid), right,
       drawn(kSize / 2 + 4, kSize, solid)},
      {"solid tile bleeding left and up", drawn(kSize / 2, kSize, solid), left_and_up,
       drawn(kSize / 2 + 4, kSize + 6, solid)},
  };
  std::vector<FontGlyph> glyphs;
  std::vector<GlyphEdgeBleed> bleeds;
  for (Case& c : cases) {
    // Guards the cases themselves: with less ink than this, an encoder that drew one contour per
    // pixel would pass as well. The solid tiles have 48 * 96 = 4608 ink pixels.
    EXPECT_GT(static_cast<size_t>(std::count(c.bitmap.bytes.begin(), c.bitmap.bytes.end(), 1)),
              kDrawnContoursMax)
        << c.name;
    if (c.expected.bytes.empty()) c.expected = c.bitmap;
    glyphs.push_back({c.name, static_cast<uint32_t>(0xF0000 + glyphs.size()), c.bitmap});
    bleeds.push_back(c.bleed);
  }
  testing::TempDir dir;
  const std::filesystem::path path = dir / "dense.ttf";
  ASSERT_OK(write_ttf(path, "Dense", "project-3", kSize, glyphs, bleeds));
  EXPECT_EQ(testing::freetype_refused_glyphs(path, kSize), "");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto rendered = testing::freetype_render(path, kSize, glyphs[i].codepoint);
    ASSERT_TRUE(rendered.glyph) << rendered.error;
    // Both sides are cropped to their ink because centring and bleed move it; the shape is
    // compared, not its position.
    EXPECT_EQ(bitmap_picture(crop_to_ink(rendered.glyph->bitmap)),
              bitmap_picture(crop_to_ink(cases[i].expected)));
  }
}

// FreeType opens no font of more than 16,384 units per em. Up to glyph size
// 1,024 a pixel is 16 units; above, it is the most whole units that keep the
// em within that, and the glyphs keep their pixels.
TEST(WriteTtf, GlyphSizesAbove1024KeepTheEmWithinWhatFreeTypeOpens) {
  struct Case {
    uint32_t glyph_size;
    uint32_t em;
  };
  // Above 1024 the pixel is 16384 divided by the size, rounded down. For 1025 that is 15 units and
  // an em of 15 * 1025 = 15375; for 4095 it is 4 units and 16380.
  const Case cases[] = {{1024, 16384}, {1025, 15375}, {1100, 15400}, {2048, 16384}, {4095, 16380}};
  const GlyphEdgeBleed up_and_down{
      false, GlyphEdges{false, false, true, true, BleedLevel::Off, BleedLevel::Strong}};
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph_size);
    const TtfMetrics m = ttf_metrics(c.glyph_size);
    EXPECT_EQ(m.em, c.em);
    EXPECT_EQ(m.units_per_pixel * c.glyph_size, c.em);
    // A bar and a tile reaching past its cell above and below, 8 pixels wide.
    const GlyphBitmap bar = drawn(8, c.glyph_size, [&](uint32_t r, uint32_t col) {
      // The ink covers columns 2 to 5 of 8, with two empty ones on either side, so it is already
      // in the middle horizontally.
      return col > 1 && col < 6 && r > c.glyph_size / 4 && r < c.glyph_size / 2;
    });
    // A solid tile has ink in its first and last row, which the bleed upwards and downwards needs
    // to take effect.
    const GlyphBitmap tile = drawn(8, c.glyph_size, [](uint32_t, uint32_t) { return true; });
    const std::vector<FontGlyph> glyphs = {{"bar", 0xF0000, bar}, {"tile", 0xF0001, tile}};
    const std::filesystem::path path = dir / fmt::format("size{}.ttf", c.glyph_size);
    ASSERT_OK(write_ttf(path, "Big", "project-4", c.glyph_size, glyphs,
                        std::vector<GlyphEdgeBleed>{kCentred, up_and_down}));
    EXPECT_EQ(testing::freetype_refused_glyphs(path, {8, 16, 48, c.glyph_size}), "");
    const auto rendered = testing::freetype_render(path, c.glyph_size, 0xF0000);
    ASSERT_TRUE(rendered.glyph) << rendered.error;
    EXPECT_EQ(rendered.glyph->units_per_em, c.em);
    // The advance comes back as the 8 columns of the bitmap, so one bitmap pixel is still one
    // rendered pixel when it is fewer than 16 units.
    EXPECT_EQ(rendered.glyph->advance, 8);
    EXPECT_EQ(bitmap_picture(crop_to_ink(rendered.glyph->bitmap)),
              bitmap_picture(crop_to_ink(bar)));
  }
}

TEST(EncodeTtf, AllBlankGlyphsKeepTheNotdefBoundingBox) {
  const std::vector<FontGlyph> glyphs = {
      {"blank", 0xF0000, {std::vector<uint8_t>(64 * 64), 64, 64}}};
  const auto font = encode_ttf("x", "id", 64, glyphs, std::vector<GlyphEdgeBleed>{kCentred});
  ASSERT_TRUE(font);
  // head is the fourth table record.
  const size_t head =
      (size_t{u16_at(*font, 12 + 16 * 3 + 8)} << 16) | u16_at(*font, 12 + 16 * 3 + 10);
  // With no ink in the caller's glyph, the font's box is that of .notdef: 32 columns of 16 units
  // make 512, and the full height runs from -205 to 819.
  EXPECT_EQ(static_cast<int16_t>(u16_at(*font, head + 36)), 0);
  EXPECT_EQ(static_cast<int16_t>(u16_at(*font, head + 38)), -205);
  EXPECT_EQ(static_cast<int16_t>(u16_at(*font, head + 40)), 512);
  EXPECT_EQ(static_cast<int16_t>(u16_at(*font, head + 42)), 819);
  EXPECT_EQ(sfnt_checksum(*font), 0xB1B0AFBAu);
}

// The font that independent tools check: standard glyphs of several shapes and
// the two halves of a grid cell, at consecutive and scattered code points.
struct SampleFont {
  uint32_t glyph_size = 24;
  std::vector<FontGlyph> glyphs;
  std::vector<GlyphEdgeBleed> bleeds;
};

SampleFont sample_font() {
  SampleFont f;
  const uint32_t g = f.glyph_size;
  for (uint32_t i = 0; i < 6; ++i) {
    f.glyphs.push_back({"speckle_" + std::to_string(i), 0xF0000 + i, speckle(g, g, i)});
    f.bleeds.push_back(kCentred);
  }
  f.glyphs.push_back({"tile_l", 0xF0100, speckle(g / 2, g, 10)});
  f.glyphs.push_back({"tile_r", 0xF0101, speckle(g / 2, g, 11)});
  f.bleeds.push_back(kInPlace);
  f.bleeds.push_back(kInPlace);
  // This glyph must stay last: the code points rise in list order, and the fontTools test expects
  // them in that order.
  f.glyphs.push_back({"late", 0x10FFFD, speckle(g, g, 12)});
  f.bleeds.push_back(kCentred);
  return f;
}

// GoogleTest builds a new fixture for each test, so the font is written again each time and no
// test sees another's file. A failed write in SetUp is a fatal failure and keeps the test body
// from running.
class TrueTypeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = sample_font();
    path_ = dir_ / "sample.ttf";
    const auto written =
        write_ttf(path_, "Sample Font", "project-1", font_.glyph_size, font_.glyphs, font_.bleeds);
    ASSERT_OK(written);
  }
  testing::TempDir dir_;
  SampleFont font_;
  std::filesystem::path path_;
};

TEST_F(TrueTypeFile, PassesOtsSanitize) {
  const auto result = testing::ots_sanitize(path_);
  EXPECT_TRUE(result.ok) << result.output << result.diagnostics;
}

TEST_F(TrueTypeFile, FontToolsLoadsItWithChecksumsAndFindsEveryCodePoint) {
  const auto result = testing::fonttools_best_cmap(path_);
  ASSERT_TRUE(result.ok) << result.diagnostics;
  // The writer adds the space itself, so 32 is expected although the sample has no glyph for it.
  std::string expected = "32\n";
  for (const FontGlyph& g : font_.glyphs) expected += std::to_string(g.codepoint) + "\n";
  EXPECT_EQ(result.output, expected);
}

TEST_F(TrueTypeFile, FontconfigReportsTheCharset) {
  const auto result = testing::fc_query_charset(path_);
  ASSERT_TRUE(result.ok) << result.diagnostics;
  // The set keeps the code points sorted and unique whatever the order of the glyphs.
  std::set<uint32_t> codepoints = {0x20};
  for (const FontGlyph& g : font_.glyphs) codepoints.insert(g.codepoint);
  EXPECT_EQ(result.output, testing::fontconfig_charset_text(codepoints) + "\n");
}

TEST_F(TrueTypeFile, FreeTypeRendersEveryBitmapBack) {
  for (const FontGlyph& g : font_.glyphs) {
    SCOPED_TRACE(g.name);
    const auto rendered = testing::freetype_render(path_, font_.glyph_size, g.codepoint);
    ASSERT_TRUE(rendered.glyph) << rendered.error;
    // At a pixel size equal to the glyph size, the advance is the bitmap's width: 24 for the
    // standard glyphs and 12 for the half-cell tiles.
    EXPECT_EQ(rendered.glyph->advance, static_cast<int>(g.bitmap.width));
    EXPECT_EQ(bitmap_picture(crop_to_ink(rendered.glyph->bitmap)),
              bitmap_picture(crop_to_ink(g.bitmap)));
  }
}

TEST_F(TrueTypeFile, SameInputGivesTheSameBytes) {
  const auto again =
      encode_ttf("Sample Font", "project-1", font_.glyph_size, font_.glyphs, font_.bleeds);
  ASSERT_TRUE(again);
  const std::string first = testing::read_file(path_);
  // The first font came from write_ttf and the second from encode_ttf, so this also holds the two
  // ways of producing a font to the same bytes.
  EXPECT_EQ(first, std::string(again->begin(), again->end()));
}

}  // namespace
}  // namespace tallowick
