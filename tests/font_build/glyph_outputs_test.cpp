/*
 * Checks what a build writes beside its fonts: the sample text, the glyph map, the preview
 * pictures and the font paths. Text outputs are compared byte for byte. A single preview is
 * decoded and checked by its pixels, and then the same single writer serves as the reference for
 * the writer that takes the whole glyph list.
 */
#include "font_build/glyph_outputs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "imaging/raster.h"
#include "support/font_build_fixtures.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

ProcessedGlyph standard(const std::string& key) {
  ProcessedGlyph g;
  g.source_file = g.source_key = key;
  return g;
}

// Tiles come row by row, left to right. All keep the plain key as source_file; only the
// composition tells them apart.
std::vector<ProcessedGlyph> tiles(const std::string& key, uint64_t rows, uint64_t cols) {
  std::vector<ProcessedGlyph> out;
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      ProcessedGlyph g = standard(key);
      g.composition = GlyphComposition{rows, cols, r, c, BleedLevel::Weak, BleedLevel::Off};
      out.push_back(g);
    }
  }
  return out;
}

// The UTF-8 text of a code point in the supplementary private use planes.
std::string ch(uint32_t cp) {
  // Four bytes carry 3, 6, 6 and 6 bits, so this holds only from 0x10000 up. For 0xF0000 they are
  // F3 B0 80 80.
  return {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
}

TEST(BuildGlyphSampleText, LinesOfStandardGlyphsAndOneBlockPerGrid) {
  std::vector<ProcessedGlyph> glyphs = {standard("a"), standard("b")};
  for (const auto& t : tiles("g", 1, 2)) glyphs.push_back(t);
  glyphs.push_back(standard("c"));
  for (const auto& t : tiles("h", 2, 2)) glyphs.push_back(t);
  std::vector<uint32_t> cps;
  // Code points follow the list index, so "c" is F0004 and the second grid starts at F0005.
  for (uint32_t i = 0; i < glyphs.size(); ++i) cps.push_back(0xF0000 + i);
  // Standard glyphs in a row share a line with blanks between them. A grid's tiles touch, with a
  // newline after each row but the last, and an empty line parts one block from the next.
  EXPECT_EQ(build_glyph_sample_text(glyphs, cps),
            ch(0xF0000) + " " + ch(0xF0001) + "\n\n" + ch(0xF0002) + ch(0xF0003) + "\n\n" +
                ch(0xF0004) + "\n\n" + ch(0xF0005) + ch(0xF0006) + "\n" + ch(0xF0007) +
                ch(0xF0008));
  EXPECT_EQ(build_glyph_sample_text({}, {}), "");
}

TEST(WriteGlyphMap, WritesThePrettyArray) {
  testing::TempDir dir;
  const std::vector<MappingEntry> entries = {{"a", "a.png", "U+F0000"},
                                             {"g_r1_c1", "g.png#compose:1x2:0:0", "U+F0001"}};
  ASSERT_TRUE(write_glyph_map(dir / "glyph-map.json", entries));
  // Key order, indentation and the missing newline at the end all count here.
  EXPECT_EQ(testing::read_file(dir / "glyph-map.json"),
            "[\n"
            "  {\n"
            "    \"glyph_name\": \"a\",\n"
            "    \"source_file\": \"a.png\",\n"
            "    \"codepoint\": \"U+F0000\"\n"
            "  },\n"
            "  {\n"
            "    \"glyph_name\": \"g_r1_c1\",\n"
            "    \"source_file\": \"g.png#compose:1x2:0:0\",\n"
            "    \"codepoint\": \"U+F0001\"\n"
            "  }\n"
            "]");
  ASSERT_TRUE(write_glyph_map(dir / "empty.json", {}));
  EXPECT_EQ(testing::read_file(dir / "empty.json"), "[]");
}

TEST(WritePreviewImage, InkIsOpaqueBlackTheRestTransparent) {
  testing::TempDir dir;
  // Three wide and two high, stored by rows: ink, blank, blank, then ink, ink, blank.
  const GlyphBitmap bitmap{{1, 0, 0, 1, 1, 0}, 3, 2};
  ASSERT_TRUE(write_preview_image(dir / "p.png", bitmap));
  const std::string bytes = testing::read_file(dir / "p.png");
  const auto image = decode_image(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ImageFormat::Png);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, (RgbaImage{3, 2, {0, 0, 0, 255, 0, 0, 0, 0,   0, 0, 0, 0,  //
                                      0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0}}));
  // The folder "none" does not exist and is not created by the writer. The error chain runs from
  // the outer message to its cause.
  const auto failed = write_preview_image(dir / "none" / "p.png", bitmap);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain()[0], "failed to write " + (dir / "none" / "p.png").string());
  EXPECT_EQ(failed.error().chain()[1], "failed to save " + (dir / "none" / "p.png").string());
}

TEST(WritePreviewImages, WritesEveryGlyphAndReportsTheFirstFailureInGlyphOrder) {
  testing::TempDir dir;
  std::vector<FontGlyph> glyphs;
  for (uint32_t i = 0; i < 300; ++i) {
    GlyphBitmap bitmap{std::vector<uint8_t>(size_t{8} * 16, 0), 8, 16};
    // The pattern shifts with i, so neighbouring glyphs differ and a picture saved under the next
    // glyph's name would be noticed. Ink starts at k = 0 for glyph 0 and at k = 2 for glyph 1.
    for (size_t k = 0; k < bitmap.bytes.size(); ++k) bitmap.bytes[k] = (k * 7 + i) % 5 == 0;
    glyphs.push_back({fmt::format("g{}", i), 0xF0000 + i, std::move(bitmap)});
  }
  ASSERT_TRUE(write_preview_images(dir.path(), glyphs));
  for (const FontGlyph& glyph : glyphs) {
    // One scratch file, overwritten for each glyph; its name cannot clash with g0 to g299.
    ASSERT_TRUE(write_preview_image(dir / "one.png", glyph.bitmap));
    ASSERT_EQ(testing::read_file(dir / (glyph.name + ".png")), testing::read_file(dir / "one.png"))
        << glyph.name;
  }
  // Names too long for the file system, late and early in the list.
  glyphs[250].name = std::string(300, 'y');
  glyphs[40].name = std::string(300, 'x');
  // Both names exceed the 255 bytes Linux file systems commonly allow. Glyph 40 must be the one
  // reported, whichever write fails first in time.
  const auto failed = write_preview_images(dir.path(), glyphs);
  ASSERT_FALSE(failed);
  const std::string path = (dir / (glyphs[40].name + ".png")).string();
  EXPECT_EQ(failed.error().full_text(), "failed to write " + path + ": failed to save " + path +
                                            ": File name too long (os error 36)");
}

TEST(FontOutputPaths, UseTheFontFileStem) {
  ProjectConfig project = testing::test_project("/p", 8);
  // No letter or digit is left of this name, so both files take the fallback stem.
  project.font_name = "!!";
  EXPECT_EQ(ttf_output_path(project), std::filesystem::path("/p/build/tallowick.ttf"));
  EXPECT_EQ(bdf_output_path(project), std::filesystem::path("/p/build/tallowick.bdf"));
}

}  // namespace
}  // namespace tallowick
