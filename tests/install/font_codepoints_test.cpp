/*
 * Builds small fonts in memory from hand-made cmap subtables and checks which codepoints are read
 * back from them. The results of font_codepoints are compared as exact sets, so an extra codepoint
 * fails a test just as a missing one does. The sample tests also look at the size limit and at the
 * truncated flag. Damaged or foreign bytes are expected to give a set, possibly an empty one, and
 * not an error.
 */
#include "install/font_codepoints.h"

#include <gtest/gtest.h>

#include "support/cmap_test_fonts.h"

namespace tallowick {
namespace {
using namespace testing;
using Set = std::set<uint32_t>;

TEST(IsFontFile, ByExtensionInAnyCase) {
  // A trailing slash, as in "x.ttf/", does not hide the extension.
  for (const char* name : {"a.ttf", "a.TTF", "b.Otf", "c.ttc", "d.OTC", "dir/x.OtC", "x.ttf/"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_font_file(name));
  }
  // The last suffix decides, so "e.ttf.old" is no font. ".ttf" is a name with a leading dot and no
  // extension. The last entry is not valid UTF-8 and must simply be refused.
  for (const char* name : {"e.ttf.old", "f", ".ttf", "g.woff", "h.fon", "font.woff2", "font.tt",
                           "..", "a/..", "\xff.\xfe"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_font_file(name));
  }
}

TEST(FontCodepoints, UnicodeSubtableRule) {
  auto pua12 = cmap_format12({{0xF0000, 0xF0002, 1}});
  struct Case {
    const char* name;
    uint16_t platform, encoding;
    std::string bytes;
    Set expected;
  };
  // The same format 12 bytes count under 0/4, 3/10 and 3/1 but not under 3/0 or 1/0. Format 10
  // counts under 3/1 and 0/4, yet not under 3/10. In the row {1, 0, 1} from 0xFFFFE the middle
  // character has glyph 0 and is still expected: 0xFFFFE, 0xFFFFF, 0x100000.
  const Case cases[] = {
      {"platform 0 format 12", 0, 4, pua12, {0xF0000, 0xF0001, 0xF0002}},
      {"3/10 format 12", 3, 10, pua12, {0xF0000, 0xF0001, 0xF0002}},
      {"3/1 format 12", 3, 1, pua12, {0xF0000, 0xF0001, 0xF0002}},
      {"3/10 format 13", 3, 10, cmap_format13({{0x10FFFE, 0x10FFFF, 1}}), {0x10FFFE, 0x10FFFF}},
      {"3/10 format 10 not Unicode", 3, 10, cmap_format10(0xF0005, {1}), {}},
      {"3/10 format 4 not Unicode", 3, 10, cmap_format4({{'A', 1}}), {}},
      {"0/4 format 10", 0, 4, cmap_format10(0xFFFFE, {1, 0, 1}), {0xFFFFE, 0xFFFFF, 0x100000}},
      {"3/0 not Unicode", 3, 0, pua12, {}},
      {"platform 1 not read", 1, 0, pua12, {}},
      {"3/1 format 10 counts", 3, 1, cmap_format10(0xF0005, {1}), {0xF0005}},
      {"platform 0 format 10", 0, 4, cmap_format10(0xF0005, {1}), {0xF0005}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFace face{"F", {{c.platform, c.encoding, c.bytes}}};
    EXPECT_EQ(font_codepoints(build_test_ttf(face)), c.expected);
  }
}

TEST(FontCodepoints, GlyphZeroGroupsCountAndGroupsAreClippedToTheArea) {
  // The first group lies below the area and drops out. The second starts at 0xEFFFE with glyph 0
  // and is cut to 0xF0000 and 0xF0001. The third keeps all its 16 codepoints, up to 0x10FFFF.
  TestFace face{
      "F",
      {{3, 10, cmap_format12({{0x41, 0x42, 1}, {0xEFFFE, 0xF0001, 0}, {0x10FFF0, 0x10FFFF, 1}})}}};
  Set expected{0xF0000, 0xF0001};
  for (uint32_t cp = 0x10FFF0; cp <= 0x10FFFF; ++cp) expected.insert(cp);
  EXPECT_EQ(font_codepoints(build_test_ttf(face)), expected);
}

TEST(FontCodepoints, WalkStopsAtTheFirstUnreadableSubtable) {
  TestFace face{"F",
                {{3, 1, cmap_format4({{'A', 1}})},
                 {3, 1, cmap_unknown_format()},
                 {3, 10, cmap_format12({{0xF0041, 0xF0041, 1}})}}};
  // The unknown format ends the walk before 0xF0041 is reached. 'A' was readable but lies outside
  // the private-use area, so the set is empty.
  EXPECT_EQ(font_codepoints(build_test_ttf(face)), Set{});
  face.subtables.erase(face.subtables.begin() + 1);
  EXPECT_EQ(font_codepoints(build_test_ttf(face)), Set{0xF0041});
}

TEST(FontCodepoints, CollectionsUnionTheirFacesAndSurviveDamage) {
  TestFace a{"A", {{3, 10, cmap_format12({{0xF0041, 0xF0041, 1}})}}};
  TestFace b{"B", {{3, 10, cmap_format12({{0xF0041, 0xF0042, 1}})}}};
  EXPECT_EQ(font_codepoints(build_test_ttc({a, b})), (Set{0xF0041, 0xF0042}));
  // Second face's offset points into nothing useful.
  std::string damaged = build_test_ttc({a, b});
  // A collection header has the tag, version and face count in bytes 0 to 11, then one 4-byte
  // offset per face. Bytes 16 to 19 are therefore the second offset, which becomes 0x7F7F7F7F.
  damaged[16] = damaged[17] = damaged[18] = damaged[19] = '\x7f';
  EXPECT_EQ(font_codepoints(damaged), Set{0xF0041});
  // Face count 0; an absurd face count costs no more than the offsets the file
  // can hold (the parser refuses such a header, so nothing is read).
  EXPECT_EQ(font_codepoints(build_test_ttc({a, b}, 0)), Set{});
  EXPECT_EQ(font_codepoints(build_test_ttc({a, b}, 0xFFFFFFFF)), Set{});
}

TEST(FontCodepoints, NonFontsGiveNothing) {
  // The explicit length 10 keeps the zero bytes in the string; without it the string would end
  // after "ttcf".
  for (std::string bytes : {std::string(), std::string("ttcf\0\0\0\0\0\0", 10),
                            std::string(5000, 'x'), build_test_ttf(TestFace{"F", {}})}) {
    EXPECT_EQ(font_codepoints(bytes), Set{});
  }
  std::string truncated = build_pua_font({0xF0001});
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(font_codepoints(truncated), Set{});
}

TEST(FontCodepointSample, PrintableOutlinedCharactersUpToTheLimit) {
  // Glyph 1 has an outline and glyph 2 is empty. The space has an outlined glyph here and is still
  // left out of the sample.
  std::map<uint16_t, uint16_t> glyphs{{' ', 1}, {'!', 1}, {'"', 2}};
  for (uint16_t c = 'A'; c < 'A' + 16; ++c) glyphs[c] = 1;
  TestFace face{"F", {{3, 1, cmap_format4(glyphs)}, {0, 3, cmap_format4({{'!', 1}, {'z', 1}})}}};
  CodepointSample sample = font_codepoint_sample(build_test_ttf(face), 15);
  // The limit of 15 is used up by '!' and the 14 letters A to N. O, P and the 'z' of the second
  // subtable no longer fit, which sets the flag.
  Set expected{'!'};
  for (uint32_t c = 'A'; c < 'A' + 14; ++c) expected.insert(c);
  EXPECT_EQ(sample.codepoints, expected);
  EXPECT_TRUE(sample.truncated);

  CodepointSample roomy = font_codepoint_sample(build_test_ttf(face), 40);
  EXPECT_FALSE(roomy.truncated);
  EXPECT_EQ(roomy.codepoints.size(), 18u);  // '!', A..P, 'z'; ' ' and '"' never
  EXPECT_TRUE(roomy.codepoints.contains('z'));
}

TEST(FontCodepointSample, RepeatedCodepointInAFullSampleDoesNotTruncate) {
  std::map<uint16_t, uint16_t> fifteen;
  for (uint16_t c = 'A'; c < 'A' + 15; ++c) fifteen[c] = 1;
  // The second subtable offers 'A' again when the 15 places are taken. Nothing is lost by that, so
  // the flag must stay false.
  TestFace face{"F", {{3, 1, cmap_format4(fifteen)}, {0, 3, cmap_format4({{'A', 1}})}}};
  CodepointSample sample = font_codepoint_sample(build_test_ttf(face), 15);
  EXPECT_EQ(sample.codepoints.size(), 15u);
  EXPECT_FALSE(sample.truncated);
  // A new printable character after the set is full sets the flag.
  face.subtables.push_back({0, 3, cmap_format4({{'z', 1}})});
  EXPECT_TRUE(font_codepoint_sample(build_test_ttf(face), 15).truncated);
}

TEST(FontCodepointSample, EarlierSubtableDecidesTheGlyph) {
  // 'B' maps to the empty glyph in the first subtable, so the second one's
  // outlined mapping is never used.
  TestFace face{"F",
                {{3, 1, cmap_format4({{'B', 2}})}, {0, 3, cmap_format4({{'B', 1}, {'C', 1}})}}};
  // 'C' shows that the second subtable is still read for characters the first one does not map.
  EXPECT_EQ(font_codepoint_sample(build_test_ttf(face)).codepoints, Set{'C'});
}

}  // namespace
}  // namespace tallowick
