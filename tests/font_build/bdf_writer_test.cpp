/*
 * Checks how a list of glyph bitmaps becomes a BDF font, first as text and then as a file. The
 * text tests compare the result of bdf_text with whole expected fonts, or with bitmap rows packed
 * by a second, simpler loop. The file tests call write_bdf, once into a folder that does not exist
 * and once for a font that FreeType then renders back glyph by glyph.
 */
#include "font_build/bdf_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/font_build_checks.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

// Turns a drawing into one byte per pixel, row after row. The width is the length of the first
// line, so the lines must be equally long or the later rows shift.
GlyphBitmap rows(const std::vector<std::string>& lines) {
  GlyphBitmap b{{},
                lines.empty() ? 0 : static_cast<uint32_t>(lines[0].size()),
                static_cast<uint32_t>(lines.size())};
  for (const std::string& line : lines) {
    for (const char c : line) b.bytes.push_back(c == '#' ? 1 : 0);
  }
  return b;
}

TEST(BdfText, WritesTheWholeFont) {
  const std::vector<FontGlyph> glyphs = {
      {"dot_bar", 0xF0000, rows({"#........#", "##########"})},
      {"nine", 0xF0001, rows({"........#", "#........"})},
  };
  // The row "#........#" is ten pixels wide, padded to the bits 1000 0000 0100 0000, hence 8040.
  // The nine-pixel row "........#" sets just the first bit of its second byte, hence 0080.
  const auto text = bdf_text("My Font", 2, glyphs);
  ASSERT_OK(text);
  EXPECT_EQ(*text,
            "STARTFONT 2.1\n"
            "FONT -misc-my_font-medium-r-normal--2-20-75-75-c-100-iso10646-1\n"
            "SIZE 2 75 75\n"
            "FONTBOUNDINGBOX 10 2 0 0\n"
            "STARTPROPERTIES 6\n"
            "FONT_ASCENT 2\n"
            "FONT_DESCENT 0\n"
            "FAMILY_NAME \"my_font\"\n"
            "PIXEL_SIZE 2\n"
            "CHARSET_REGISTRY \"ISO10646\"\n"
            "CHARSET_ENCODING \"1\"\n"
            "ENDPROPERTIES\n"
            "CHARS 2\n"
            "STARTCHAR dot_bar\n"
            "ENCODING 983040\n"
            "SWIDTH 500 0\n"
            "DWIDTH 10 0\n"
            "BBX 10 2 0 0\n"
            "BITMAP\n"
            "8040\n"
            "FFC0\n"
            "ENDCHAR\n"
            "STARTCHAR nine\n"
            "ENCODING 983041\n"
            "SWIDTH 500 0\n"
            "DWIDTH 9 0\n"
            "BBX 9 2 0 0\n"
            "BITMAP\n"
            "0080\n"
            "8000\n"
            "ENDCHAR\n"
            "ENDFONT\n");
}

// Rows are packed eight pixels at a time, with the rest of a row apart: every
// width gives one bit per pixel, any non-zero byte is ink, and pixels the
// bitmap does not hold are blank.
TEST(BdfText, EveryPixelIsOneBitOfItsRow) {
  // held may be less than width * height, and the pixels past it then have no byte. With 20 by 3
  // and 45 held, the last row keeps 5 pixels and its other 15 must come out blank.
  auto pattern = [](uint32_t width, uint32_t height, size_t held) {
    GlyphBitmap b{std::vector<uint8_t>(held), width, height};
    for (size_t i = 0; i < held; ++i) {
      // Every value of one bit, other non-zero values, and blanks.
      const size_t k = (i * 7 + i / 3) % 11;
      b.bytes[i] = k < 8 ? static_cast<uint8_t>(1u << k) : k == 8 ? 0xFF : 0;
    }
    return b;
  };
  struct Case {
    std::string name;
    GlyphBitmap bitmap;
  };
  const Case cases[] = {
      {"width 1", pattern(1, 9, 9)},
      {"width 7", pattern(7, 3, 21)},
      {"width 8", pattern(8, 3, 24)},
      {"width 9", pattern(9, 3, 27)},
      {"width 17", pattern(17, 4, 68)},
      {"width 64", pattern(64, 2, 128)},
      {"width 65", pattern(65, 2, 130)},
      {"blank", {std::vector<uint8_t>(30 * 2), 30, 2}},
      {"full ink", {std::vector<uint8_t>(30 * 2, 1), 30, 2}},
      {"fewer bytes than pixels", pattern(20, 3, 45)},
      {"no bytes", pattern(12, 2, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GlyphBitmap& b = c.bitmap;
    std::string expected = "BITMAP\n";
    for (size_t y = 0; y < b.height; ++y) {
      for (size_t x0 = 0; x0 < b.width; x0 += 8) {
        unsigned byte = 0;
        for (size_t x = x0; x < x0 + 8; ++x) {
          const size_t i = y * b.width + x;
          // The leftmost pixel is the high bit. The test x < b.width keeps the padding blank: at
          // width 9 and x0 = 8, x = 9 would otherwise read the first pixel of the next row.
          if (x < b.width && i < b.bytes.size() && b.bytes[i] != 0) byte |= 0x80u >> (x - x0);
        }
        expected += "0123456789ABCDEF"[byte >> 4];
        expected += "0123456789ABCDEF"[byte & 0xF];
      }
      expected += '\n';
    }
    expected += "ENDCHAR\n";
    const std::vector<FontGlyph> glyphs = {{"g", 0xF0000, b}};
    const auto text = bdf_text("x", 16, glyphs);
    ASSERT_OK(text);
    const size_t at = text->find("BITMAP\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text->substr(at), expected + "ENDFONT\n");
  }
}

// Without glyphs there is no widest one to measure, so the cell is 32 wide, half of 64. Nothing of
// "?!" is kept in the family name, which brings in the fallback. The descent is the rest of the
// size: 64 - 51 = 13.
TEST(BdfText, EmptyFontUsesHalfTheGlyphSizeAndTheFallbackFamily) {
  const auto text = bdf_text("?!", 64, {});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "STARTFONT 2.1\n"
            "FONT -misc-tallowick-medium-r-normal--64-640-75-75-c-320-iso10646-1\n"
            "SIZE 64 75 75\n"
            "FONTBOUNDINGBOX 32 64 0 -13\n"
            "STARTPROPERTIES 6\n"
            "FONT_ASCENT 51\n"
            "FONT_DESCENT 13\n"
            "FAMILY_NAME \"tallowick\"\n"
            "PIXEL_SIZE 64\n"
            "CHARSET_REGISTRY \"ISO10646\"\n"
            "CHARSET_ENCODING \"1\"\n"
            "ENDPROPERTIES\n"
            "CHARS 0\n"
            "ENDFONT\n");
}

TEST(BdfText, RefusesGlyphSizesOf65536AndMore) {
  const auto text = bdf_text("x", 65536, {});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full_text(), "glyph_size is too large for BDF export");
  EXPECT_TRUE(bdf_text("x", 4096, {}));
}

TEST(WriteBdf, ReportsTheFileItCouldNotWrite) {
  testing::TempDir dir;
  // Nothing creates the folder "missing", so the file cannot be opened.
  const auto path = dir / "missing" / "x.bdf";
  const auto written = write_bdf(path, "x", 4, {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "failed to write " + path.string());
}

TEST(WriteBdf, FreeTypeReadsEveryBitmapAdvanceAndAscentBack) {
  testing::TempDir dir;
  const uint32_t size = 16;
  std::vector<FontGlyph> glyphs;
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t width = i % 2 ? size / 2 : size;  // tiles and standard glyphs
    GlyphBitmap b{{}, width, size};
    // Adding i shifts the ink: glyph 0 has pixels 0, 5 and 10 where glyph 1 has 2, 7 and 12, so
    // two glyphs that change places are noticed.
    for (uint32_t p = 0; p < width * size; ++p) b.bytes.push_back((p * 7 + i) % 5 == 0 ? 1 : 0);
    // Steps of 3 leave gaps between the code points, so numbering the glyphs by their position
    // would not pass.
    glyphs.push_back({fmt::format("g{}", i), 0xF0000 + i * 3, b});
  }
  const auto path = dir / "font.bdf";
  ASSERT_TRUE(write_bdf(path, "Check", size, glyphs));
  for (const FontGlyph& g : glyphs) {
    SCOPED_TRACE(g.name);
    const auto rendered = testing::freetype_render(path, size, g.codepoint);
    ASSERT_TRUE(rendered.glyph) << rendered.error;
    EXPECT_EQ(testing::bitmap_picture(rendered.glyph->bitmap), testing::bitmap_picture(g.bitmap));
    EXPECT_EQ(rendered.glyph->advance, static_cast<int>(g.bitmap.width));
    // Of the 16 rows 13 lie above the baseline and 3 below. The top equals the ascender because
    // the bitmap fills the cell, blank rows included.
    EXPECT_EQ(rendered.glyph->ascender, 13);
    EXPECT_EQ(rendered.glyph->top, 13);
    EXPECT_EQ(rendered.glyph->left, 0);
  }
}

}  // namespace
}  // namespace tallowick
