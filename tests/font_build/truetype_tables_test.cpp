/*
 * Checks the bytes of the single font tables and of the assembled SFNT container in memory,
 * without a font tool. Small readers pick big-endian fields out at fixed offsets, while be16, be32
 * and cat build whole expected tables to compare against. The cmap and name tests follow offsets
 * inside a table to the data they point at. The last tests cover how tables are joined, padded and
 * summed. No state is shared between tests, so they can run in any order.
 */
#include "font_build/truetype_tables.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"

namespace tallowick {
namespace {

// There is no bounds check, so the caller must keep at + 1 inside the buffer.
uint16_t u16_at(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t u32_at(const Bytes& b, size_t at) {
  // The high half is widened before the shift; left as a promoted int, a half such as 0xB1B0 would
  // be shifted into the sign bit.
  return static_cast<uint32_t>(u16_at(b, at)) << 16 | u16_at(b, at + 2);
}

// The UTF-16BE bytes of an ASCII text.
Bytes utf16(std::string_view text) {
  Bytes out;
  for (const char c : text) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// The storage of a name table: every record's text, by name id.
std::vector<Bytes> name_texts(const Bytes& table) {
  std::vector<Bytes> texts;
  const uint16_t count = u16_at(table, 2);
  const uint16_t storage = u16_at(table, 4);
  for (uint16_t i = 0; i < count; ++i) {
    // Records take 12 bytes each after a 6-byte header. The text offset at record + 10 counts from
    // the storage area, not from the start of the table.
    const size_t record = 6 + 12 * i;
    EXPECT_EQ(u16_at(table, record), 3);
    EXPECT_EQ(u16_at(table, record + 2), 1);
    EXPECT_EQ(u16_at(table, record + 4), 0x0409);
    // Name ids have to run from 1 without gaps, so the text of id n ends up at index n - 1 of the
    // result.
    EXPECT_EQ(u16_at(table, record + 6), i + 1);
    const size_t at = storage + u16_at(table, record + 10);
    texts.emplace_back(table.begin() + static_cast<long>(at),
                       table.begin() + static_cast<long>(at + u16_at(table, record + 8)));
  }
  return texts;
}

TEST(TrueTypeTables, FixedSizeTablesHaveTheirLengths) {
  EXPECT_EQ(build_head_table(1024, {0, -205, 512, 819}).size(), 54u);
  EXPECT_EQ(build_hhea_table(819, -205, 1024, 0, 0, 1024, 3).size(), 36u);
  EXPECT_EQ(build_maxp_table(3, 4, 1).size(), 32u);
  EXPECT_EQ(build_post_table().size(), 32u);
  EXPECT_EQ(build_os2_table(1024, 819, -205, {}, 1024, -205, 819).size(), 96u);
  // Three offsets make 12 bytes, so loca entries are four bytes wide even for small values.
  EXPECT_EQ(build_loca_table(std::vector<uint32_t>{0, 4, 4}).size(), 12u);
}

TEST(TrueTypeTables, HeadCarriesEmBoxAndLongOffsets) {
  const Bytes head = build_head_table(1024, {-3, -205, 512, 819});
  EXPECT_EQ(u32_at(head, 12), 0x5F0F3CF5u);
  EXPECT_EQ(u16_at(head, 16), 0x000B);
  EXPECT_EQ(u16_at(head, 18), 1024);
  EXPECT_EQ(static_cast<int16_t>(u16_at(head, 36)), -3);
  EXPECT_EQ(static_cast<int16_t>(u16_at(head, 38)), -205);
  EXPECT_EQ(u16_at(head, 40), 512);
  EXPECT_EQ(u16_at(head, 42), 819);
  // indexToLocFormat 1 announces 32-bit loca offsets. It has to agree with build_loca_table, or
  // readers would look for glyphs in the wrong places.
  EXPECT_EQ(u16_at(head, 50), 1);
}

TEST(TrueTypeTables, Os2CharIndexesIgnoreSupplementaryCodePoints) {
  // 0xF0000 does not fit the 16-bit first and last character fields, so the space is expected in
  // both of them.
  const std::vector<CharacterPair> pua = {{0x20, 1}, {0xF0000, 2}};
  const Bytes os2 = build_os2_table(1024, 819, -205, pua, 1024, -205, 819);
  EXPECT_EQ(u16_at(os2, 64), 0x20);
  EXPECT_EQ(u16_at(os2, 66), 0x20);
  EXPECT_EQ(u32_at(os2, 46), 0x10000000u);
  EXPECT_EQ(std::string(os2.begin() + 58, os2.begin() + 62), "TLWK");
  EXPECT_EQ(u16_at(os2, 10), 512);  // ySubscriptXSize = em / 2
  EXPECT_EQ(u16_at(os2, 26), 51);   // yStrikeoutSize = em / 20
  EXPECT_EQ(u16_at(os2, 74), 819);  // usWinAscent
  // The descender goes in as -205, but usWinDescent is a distance below the baseline and is stored
  // as a positive number.
  EXPECT_EQ(u16_at(os2, 76), 205);  // usWinDescent
  const Bytes none = build_os2_table(1024, 819, -205, {}, 1024, -205, 819);
  EXPECT_EQ(u16_at(none, 64), 0);
  EXPECT_EQ(u16_at(none, 66), 0);
}

Bytes be16(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (const uint16_t v : values) put_u16(out, v);
  return out;
}
Bytes be32(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (const uint32_t v : values) put_u32(out, v);
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) put_bytes(out, p);
  return out;
}

// Going through int16_t gives the two's complement pattern of a negative field: -205 becomes
// 0xFF33.
constexpr uint16_t s16(int v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); }

// Comparing whole tables also catches a field that is missing, swapped or of the wrong width,
// which reading a few offsets can miss. The arguments of a case mostly differ from one another so
// that a mix-up shows.
TEST(TrueTypeTables, FixedTablesHoldEveryFieldInOrder) {
  const Bytes zeros8(8, 0);
  struct Case {
    std::string name;
    Bytes table;
    Bytes expected;
  };
  const std::vector<CharacterPair> pairs = {{0x20, 1}, {0x41, 2}, {0xF0000, 3}};
  // The two OS/2 cases cover both sides of the usWin fields. Ink from -300 to 900 reaches past the
  // metrics and gives 900 and 300; ink from -10 to 10 stays inside them, so the ascent 819 and
  // descent 205 are kept.
  const Case cases[] = {
      {"head", build_head_table(1024, {-3, -205, 512, 819}),
       cat({be16({1, 0}), be32({0x00010000, 0, 0x5F0F3CF5}), be16({0x000B, 1024}), zeros8, zeros8,
            be16({s16(-3), s16(-205), 512, 819, 0, 8, 2, 1, 0})})},
      {"hhea", build_hhea_table(819, -205, 1024, -3, -7, 1030, 5),
       cat({be32({0x00010000}),
            be16({819, s16(-205), 0, 1024, s16(-3), s16(-7), 1030, 1, 0, 0, 0, 0, 0, 0, 0, 5})})},
      {"maxp", build_maxp_table(5, 36, 9),
       cat({be32({0x00010000}), be16({5, 36, 9, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0})})},
      {"post", build_post_table(),
       cat({be32({0x00030000, 0}), be16({s16(-75), 50}), be32({1, 0, 0, 0, 0})})},
      {"OS/2", build_os2_table(1024, 819, -205, pairs, 1030, -300, 900),
       cat({be16({4, 1030, 400, 5, 0, 512, 512, 0, 256, 512, 512, 0, 256, 51, 512, 0}),
            Bytes(10, 0), be32({0, 0x10000000, 0, 0}), Bytes{'T', 'L', 'W', 'K'},
            be16({0x00C0, 0x20, 0x41, 819, s16(-205), 0, 900, 300}), be32({0, 0}),
            be16({512, 1024, 0, 0x20, 0})})},
      {"OS/2 with ink inside the metrics", build_os2_table(1024, 819, -205, {}, 512, -10, 10),
       cat({be16({4, 512, 400, 5, 0, 512, 512, 0, 256, 512, 512, 0, 256, 51, 512, 0}), Bytes(10, 0),
            be32({0, 0x10000000, 0, 0}), Bytes{'T', 'L', 'W', 'K'},
            be16({0x00C0, 0, 0, 819, s16(-205), 0, 819, 205}), be32({0, 0}),
            be16({512, 1024, 0, 0x20, 0})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table, c.expected);
  }
}

TEST(TrueTypeTables, CmapWithOnlyTheSpaceInTheBmpHasTwoFormat4Segments) {
  const std::vector<CharacterPair> pairs = {{0x20, 1}, {0xF0000, 2}, {0xF0001, 3}};
  // The length is 14 header bytes, 6 for endCode and the pad, and 4 for each of the three
  // remaining arrays, 32 in all. The delta works modulo 65536: 0x20 + 0xFFE1 gives glyph 1, and
  // the closing segment's 0xFFFF + 1 gives glyph 0.
  const Bytes format4 = be16({4, 32, 0, 4, 4, 1, 0,  // header, segCount 2
                              0x0020, 0xFFFF, 0,     // endCode, reservedPad
                              0x0020, 0xFFFF,        // startCode
                              0xFFE1, 0x0001,        // idDelta
                              0, 0});                // idRangeOffset
  const Bytes format12 = cat({be16({12, 0}), be32({40, 0, 2, 0x20, 0x20, 1, 0xF0000, 0xF0001, 2})});
  // Four 8-byte encoding records follow the 4-byte header, so the first subtable starts at 36.
  // Adding 32 for format 4 and 40 for format 12 in turn gives 68, 108 and 140; the platform 3
  // records have their own copies.
  const Bytes expected =
      cat({be16({0, 4}), be16({0, 3}), be32({36}), be16({0, 4}), be32({68}), be16({3, 1}),
           be32({108}), be16({3, 10}), be32({140}), format4, format12, format4, format12});
  const auto cmap = build_cmap_table(pairs);
  ASSERT_OK(cmap);
  EXPECT_EQ(*cmap, expected);
}

TEST(TrueTypeTables, CmapWithoutBmpPairsHasOnlyFormat12) {
  const auto cmap = build_cmap_table(std::vector<CharacterPair>{});
  ASSERT_TRUE(cmap);
  // Without groups, format 12 is just its 16-byte header. Two encoding records end at 4 + 2 * 8 =
  // 20, and the second copy follows at 36.
  const Bytes format12 = cat({be16({12, 0}), be32({16, 0, 0})});
  EXPECT_EQ(*cmap,
            cat({be16({0, 2, 0, 4}), be32({20}), be16({3, 10}), be32({36}), format12, format12}));
}

TEST(TrueTypeTables, Format12GroupsFollowRunsOfCodePointAndGlyphId) {
  struct Case {
    std::string name;
    std::vector<CharacterPair> pairs;
    std::vector<uint32_t> groups;  // start, end, glyph id per group
  };
  std::vector<CharacterPair> consecutive = {{0x20, 1}};
  for (uint16_t i = 0; i < 300; ++i) consecutive.push_back({0xF0000u + i, uint16_t(2 + i)});
  // A group goes on only while code point and glyph id both rise by one. The 300 glyphs form one
  // group ending at 0xF0000 + 299 = 0xF012B. In the second case the groups come out sorted by code
  // point although the input is not.
  const Case cases[] = {
      {"300 consecutive glyphs", consecutive, {0x20, 0x20, 1, 0xF0000, 0xF012B, 2}},
      {"a locked code point out of order",
       {{0x20, 1}, {0xF0005, 2}, {0xF0000, 3}, {0xF0001, 4}},
       {0x20, 0x20, 1, 0xF0000, 0xF0001, 3, 0xF0005, 0xF0005, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cmap = build_cmap_table(c.pairs);
    ASSERT_TRUE(cmap);
    // The last subtable is the (3, 10) copy of format 12.
    const uint32_t at = u32_at(*cmap, 4 + 8 * 3 + 4);
    ASSERT_EQ(u16_at(*cmap, at), 12);
    const uint32_t groups = u32_at(*cmap, at + 12);
    std::vector<uint32_t> found;
    for (uint32_t g = 0; g < groups * 3; ++g) found.push_back(u32_at(*cmap, at + 16 + 4 * g));
    EXPECT_EQ(found, c.groups);
  }
}

TEST(TrueTypeTables, NameTableHoldsSixWindowsRecords) {
  struct Case {
    std::string font_name, identity, family, unique, postscript;
  };
  const Case cases[] = {
      {"My Font", "id-1", "My Font", "My Font;0.1.5;id-1", "my-font-Regular"},
      {"  ", "   ", "Tallowick", "Tallowick;0.1.5;identity_missing", "Tallowick-Regular"},
      {"", "x", "Tallowick", "Tallowick;0.1.5;x", "Tallowick-Regular"},
      {" ??? ", "x", "???", "???;0.1.5;x", "Tallowick-Regular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font_name);
    const auto table = build_name_table(c.font_name, c.identity);
    ASSERT_TRUE(table);
    EXPECT_EQ(u16_at(*table, 0), 0);
    EXPECT_EQ(u16_at(*table, 2), 6);
    EXPECT_EQ(u16_at(*table, 4), 78);
    const std::vector<Bytes> expected = {utf16(c.family),        utf16("Regular"),
                                         utf16(c.unique),        utf16(c.family + " Regular"),
                                         utf16("Version 0.1.5"), utf16(c.postscript)};
    EXPECT_EQ(name_texts(*table), expected);
  }
}

TEST(TrueTypeTables, NameTableStoresSupplementaryCharactersAsSurrogatePairs) {
  const auto table = build_name_table("\xF0\x9F\x98\x80", "x");  // U+1F600
  ASSERT_TRUE(table);
  // 0x1F600 - 0x10000 is 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten bits 0x200
  // give 0xDE00.
  EXPECT_EQ(name_texts(*table)[0], (Bytes{0xD8, 0x3D, 0xDE, 0x00}));
}

TEST(TrueTypeTables, TooLongFontNameFailsInsteadOfWrapping) {
  // 40000 characters take 80000 bytes in UTF-16, and a 16-bit length field would wrap that to
  // 14464.
  const auto table = build_name_table(std::string(40000, 'a'), "x");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().full_text(), "font_name is too long for the TTF name table");
}

TEST(AssembleSfnt, WritesHeaderRecordsAndChecksumAdjustment) {
  const std::vector<SfntTable> tables = {{"OS/2", Bytes(3, 1)}, {"head", build_head_table(16, {})}};
  const auto file = assemble_sfnt(tables);
  ASSERT_TRUE(file);
  EXPECT_EQ(u32_at(*file, 0), 0x00010000u);
  EXPECT_EQ(u16_at(*file, 4), 2);
  EXPECT_EQ(u16_at(*file, 6), 32);  // searchRange
  EXPECT_EQ(u16_at(*file, 8), 1);   // entrySelector
  EXPECT_EQ(u16_at(*file, 10), 0);  // rangeShift
  EXPECT_EQ(std::string(file->begin() + 12, file->begin() + 16), "OS/2");
  EXPECT_EQ(u32_at(*file, 16), 0x01010100u);  // checksum of 01 01 01 (padded)
  EXPECT_EQ(u32_at(*file, 20), 44u);          // first offset: 12 + 16 * 2
  EXPECT_EQ(u32_at(*file, 24), 3u);           // length without padding
  EXPECT_EQ(u32_at(*file, 36), 48u);          // next offset after padding
  // The 54 bytes of head are padded to 56, so the file ends on a word boundary.
  EXPECT_EQ(file->size(), 48u + 56u);
  // The adjustment stored in head is chosen so that the sum over the finished file is this
  // constant, whatever the tables hold.
  EXPECT_EQ(sfnt_checksum(*file), 0xB1B0AFBAu);
}

TEST(AssembleSfnt, FailsWithoutHead) {
  const std::vector<SfntTable> tables = {{"OS/2", Bytes(4, 0)}};
  const auto file = assemble_sfnt(tables);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().full_text(), "head table missing from SFNT");
}

// Big-endian words summed with wrap-around, a last partial word padded with
// zeros, at every length around a word boundary.
TEST(SfntChecksum, SumsBigEndianWordsAndPadsTheLastOne) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x40, 0x20};
  // At length 5 the lone byte 0xFF counts as 0xFF000000, and the carry out of 32 bits is dropped,
  // leaving 0x00020304. At length 8 the word 0xFFFFFFFF takes one off the first word.
  const std::vector<std::pair<size_t, uint32_t>> cases = {
      {0, 0},           {1, 0x01000000u}, {2, 0x01020000u}, {3, 0x01020300u},  {4, 0x01020304u},
      {5, 0x00020304u}, {8, 0x01020303u}, {9, 0x81020303u}, {10, 0x81420303u}, {11, 0x81422303u},
  };
  for (const auto& [length, sum] : cases) {
    SCOPED_TRACE(length);
    EXPECT_EQ(sfnt_checksum(std::span(bytes.data(), length)), sum);
  }
}

}  // namespace
}  // namespace tallowick
