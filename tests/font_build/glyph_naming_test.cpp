/*
 * Checks how free text and paths become glyph names and font file stems. Text is reduced to
 * lower-case words joined by underscores, and a fallback word stands in when nothing is left.
 * Repeats are numbered through a set that one test passes from call to call, so the order of its
 * calls matters.
 */
#include "font_build/glyph_naming.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(SanitizeIdentifier, KeepsLettersAndDigitsJoinedBySingleUnderscores) {
  // Bytes outside ASCII act as separators. That literal is split because the "c" after \xAF would
  // be read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"My Logo (final)", "my_logo_final"},
      {"--a__b--", "a_b"},
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       "n_code"},
      {"___", ""},
      {"", ""},
      {"ABC123", "abc123"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(sanitize_identifier(input), expected);
  }
}

TEST(UniqueGlyphName, NumbersRepeatsFromTwo) {
  UsedNames used;
  EXPECT_EQ(unique_glyph_name("a", used), "a");
  // Names are compared after sanitising, so "A" repeats "a".
  EXPECT_EQ(unique_glyph_name("A", used), "a_2");
  EXPECT_EQ(unique_glyph_name("a", used), "a_3");
  EXPECT_EQ(unique_glyph_name("!!!", used), "glyph");
  EXPECT_EQ(unique_glyph_name("", used), "glyph_2");
}

TEST(GlyphNameFromPath, UsesTheStemOrGlyph) {
  UsedNames used;
  EXPECT_EQ(glyph_name_from_path("dir/a.png", used), "a");
  EXPECT_EQ(glyph_name_from_path("a.svg", used), "a_2");
  EXPECT_EQ(glyph_name_from_path("---.png", used), "glyph");
  EXPECT_EQ(glyph_name_from_path("x/---.png", used), "glyph_2");
  EXPECT_EQ(glyph_name_from_path("dir/", used), "glyph_3");
  // A path that is not valid UTF-8 gets the fallback, not its readable part.
  EXPECT_EQ(glyph_name_from_path("bad\xFF.png", used), "glyph_4");
  EXPECT_EQ(glyph_name_from_path(".hidden", used), "hidden");
  EXPECT_EQ(glyph_name_from_path("two.dots.png", used), "two_dots");
}

TEST(FontFileStem, FallsBackToTallowick) {
  EXPECT_EQ(font_file_stem("My Font"), "my_font");
  EXPECT_EQ(font_file_stem("?!"), "tallowick");
}

}  // namespace
}  // namespace tallowick
