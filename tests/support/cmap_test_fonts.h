// Small TrueType fonts built in memory for tests that read character maps: a
// face is glyph 0 (empty .notdef), glyph 1 (a square outline) and glyph 2 (no
// outline), a family name and the character-map subtables the test asks for.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tallowick::testing {

struct CmapSubtableBytes {
  uint16_t platform_id = 3;
  uint16_t encoding_id = 1;
  std::string bytes;  // the subtable itself, starting at its format field
};

// Subtable builders. Glyph ids are 0, 1 (outline) or 2 (empty).
std::string cmap_format0(const std::map<uint8_t, uint16_t>& glyphs);
std::string cmap_format4(const std::map<uint16_t, uint16_t>& glyphs);
// Groups of (first, last, glyph of first).
std::string cmap_format12(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups);
std::string cmap_format13(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups);
std::string cmap_format10(uint32_t first, const std::vector<uint16_t>& glyphs);
// A subtable in a format no parser knows (it is refused).
std::string cmap_unknown_format();

struct TestFace {
  std::string family = "Test Face";
  std::vector<CmapSubtableBytes> subtables;  // in table order; none: no cmap table
};

// A single-face TrueType file.
std::string build_test_ttf(const TestFace& face);
// A collection ("ttcf") of the faces; `declared_count` overrides the header's
// face count when set.
std::string build_test_ttc(const std::vector<TestFace>& faces, int64_t declared_count = -1);

// A face whose platform 3 encoding 10 format 13 subtable maps `codepoints` to
// glyph 1 (after a platform 3 encoding 1 format 4 subtable mapping 'A').
std::string build_pua_font(const std::vector<uint32_t>& codepoints,
                           std::string family = "Pua Test");

}  // namespace tallowick::testing
