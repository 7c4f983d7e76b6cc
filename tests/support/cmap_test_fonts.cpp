/*
 * Builds TrueType files as byte strings, appending big-endian fields through put16 and put32. The
 * table writers give the parts of a three-glyph face, face_tables gathers them in tag order, and
 * build_face puts the table directory in front. A collection is laid out in two passes: face_size
 * measures each face, then build_face writes it at the offset summed from those sizes, so the two
 * must agree. The cmap_format functions return bare subtables, to which the caller adds platform
 * and encoding ids.
 */
#include "support/cmap_test_fonts.h"

#include <algorithm>
#include <tuple>

namespace tallowick::testing {
namespace {

// Appends the low 16 bits of v, high byte first, as font files store numbers; higher bits are
// dropped, so 0x12345 is written as 23 45.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
void pad4(std::string& out) {
  while (out.size() % 4) out.push_back('\0');
}

// Formats 12 and 13 share this layout and differ in how a reader takes the third number: in 12 the
// glyph id rises along the group, in 13 one glyph serves all of it. Groups are written in the
// order given, so the caller sorts them.
std::string groups_table(uint16_t format,
                         const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups) {
  std::string out;
  put16(out, format);
  put16(out, 0);
  put32(out, static_cast<uint32_t>(16 + 12 * groups.size()));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(groups.size()));
  for (const auto& [first, last, glyph] : groups) {
    put32(out, first);
    put32(out, last);
    put32(out, glyph);
  }
  return out;
}

std::string head_table() {
  std::string t;
  put32(t, 0x00010000);
  put32(t, 0x00010000);
  put32(t, 0);                              // checkSumAdjustment
  put32(t, 0x5F0F3CF5);                     // magic
  put16(t, 0x000B);                         // flags
  put16(t, 1000);                           // unitsPerEm
  for (int i = 0; i < 4; ++i) put32(t, 0);  // created, modified
  put16(t, 0);
  put16(t, 0);
  put16(t, 100);
  put16(t, 100);  // bounding box
  put16(t, 0);    // macStyle
  put16(t, 8);    // lowestRecPPEM
  put16(t, 2);    // fontDirectionHint
  put16(t, 0);    // indexToLocFormat: short
  put16(t, 0);    // glyphDataFormat
  return t;
}

// hhea, maxp and hmtx take the glyph count from here, but face_tables spells out the loca entries
// by hand, so a change here needs one there too.
constexpr uint16_t kGlyphs = 3;

std::string hhea_table() {
  std::string t;
  put32(t, 0x00010000);
  put16(t, 800);
  put16(t, static_cast<uint16_t>(-200));
  put16(t, 0);
  put16(t, 500);  // advanceWidthMax
  put16(t, 0);
  put16(t, 0);
  put16(t, 100);
  put16(t, 1);
  put16(t, 0);
  put16(t, 0);
  for (int i = 0; i < 4; ++i) put16(t, 0);
  put16(t, 0);
  put16(t, kGlyphs);
  return t;
}

std::string maxp_table() {
  std::string t;
  put32(t, 0x00010000);
  put16(t, kGlyphs);
  put16(t, 4);  // maxPoints
  put16(t, 1);  // maxContours
  put16(t, 0);
  put16(t, 0);
  put16(t, 2);  // maxZones
  for (int i = 0; i < 8; ++i) put16(t, 0);
  return t;
}

std::string hmtx_table() {
  std::string t;
  for (int i = 0; i < kGlyphs; ++i) {
    put16(t, 500);
    put16(t, 0);
  }
  return t;
}

std::string square_glyph() {
  std::string g;
  put16(g, 1);  // one contour
  put16(g, 0);
  put16(g, 0);
  put16(g, 100);
  put16(g, 100);
  put16(g, 3);                                    // last point
  put16(g, 0);                                    // no instructions
  for (int i = 0; i < 4; ++i) g.push_back(0x01);  // on curve, 16-bit deltas
  // Each point is stored as a step from the one before, so these two lines trace (0,0), (100,0),
  // (100,100), (0,100), which fills the bounding box written above.
  for (int16_t dx : {0, 100, 0, -100}) put16(g, static_cast<uint16_t>(dx));
  for (int16_t dy : {0, 0, 100, 0}) put16(g, static_cast<uint16_t>(dy));
  return g;
}

std::string name_table(const std::string& family) {
  std::string utf16;
  for (char c : family) put16(utf16, static_cast<unsigned char>(c));
  std::string t;
  put16(t, 0);
  put16(t, 1);
  put16(t, 6 + 12);
  put16(t, 3);
  put16(t, 1);
  put16(t, 0x409);
  put16(t, 1);  // family name
  put16(t, static_cast<uint16_t>(utf16.size()));
  put16(t, 0);
  return t + utf16;
}

std::string post_table() {
  std::string t;
  put32(t, 0x00030000);
  for (int i = 0; i < 7; ++i) put32(t, 0);
  return t;
}

std::string cmap_table(const std::vector<CmapSubtableBytes>& subtables) {
  std::string t;
  put16(t, 0);
  put16(t, static_cast<uint16_t>(subtables.size()));
  uint32_t offset = static_cast<uint32_t>(4 + 8 * subtables.size());
  std::string body;
  for (const CmapSubtableBytes& s : subtables) {
    put16(t, s.platform_id);
    put16(t, s.encoding_id);
    // Offsets count from the start of the cmap table: with two subtables the first lies at 4 + 16
    // = 20, and if it is 32 bytes long the second lies at 52.
    put32(t, offset + static_cast<uint32_t>(body.size()));
    body += s.bytes;
    while (body.size() % 2) body.push_back('\0');
  }
  return t + body;
}

// The tables of one face, sorted by tag.
std::vector<std::pair<std::string, std::string>> face_tables(const TestFace& face) {
  std::string glyf = square_glyph();
  while (glyf.size() % 2) glyf.push_back('\0');
  std::string loca;
  // The short form stores half the byte offset, hence the even length of glyf. There is one entry
  // more than glyphs, and a glyph whose entry equals the next has no outline: the 34-byte square
  // gives 0, 0, 17, 17.
  put16(loca, 0);                                       // glyph 0: empty
  put16(loca, 0);                                       // glyph 1 starts at 0
  put16(loca, static_cast<uint32_t>(glyf.size() / 2));  // glyph 2: empty
  put16(loca, static_cast<uint32_t>(glyf.size() / 2));
  std::vector<std::pair<std::string, std::string>> tables = {{"glyf", glyf},
                                                             {"head", head_table()},
                                                             {"hhea", hhea_table()},
                                                             {"hmtx", hmtx_table()},
                                                             {"loca", loca},
                                                             {"maxp", maxp_table()},
                                                             {"name", name_table(face.family)},
                                                             {"post", post_table()}};
  if (!face.subtables.empty()) tables.emplace_back("cmap", cmap_table(face.subtables));
  // Tags are unique, so this orders by tag, as readers that search the directory by halves expect;
  // cmap, added last, moves to the front.
  std::sort(tables.begin(), tables.end());
  return tables;
}

// Must equal the length of what build_face returns: 12 bytes of header, 16 for each directory
// entry, and each table rounded up to four, so the 54 bytes of head count as 56.
std::size_t face_size(const TestFace& face) {
  auto tables = face_tables(face);
  std::size_t size = 12 + 16 * tables.size();
  for (const auto& [tag, data] : tables) size += (data.size() + 3) / 4 * 4;
  return size;
}

// One face whose tables are addressed from `base` (its place in the file).
std::string build_face(const TestFace& face, uint32_t base) {
  auto tables = face_tables(face);
  const uint16_t count = static_cast<uint16_t>(tables.size());
  std::string out;
  put32(out, 0x00010000);
  put16(out, count);
  // Finds the largest power of two not above the count, and its exponent, for the directory's
  // search fields: 9 tables give 8 and 3, written as 128, 3 and 16.
  uint16_t power = 1, selector = 0;
  while (power * 2 <= count) {
    power = static_cast<uint16_t>(power * 2);
    ++selector;
  }
  put16(out, static_cast<uint16_t>(power * 16));
  put16(out, selector);
  put16(out, static_cast<uint16_t>(count * 16 - power * 16));
  // Table offsets count from the start of the file even inside a collection, so the face's own
  // place is added in.
  uint32_t offset = base + 12 + 16u * count;
  std::string body;
  for (const auto& [tag, data] : tables) {
    out += tag;
    put32(out, 0);  // checksum, not checked by readers
    put32(out, offset + static_cast<uint32_t>(body.size()));
    put32(out, static_cast<uint32_t>(data.size()));
    body += data;
    pad4(body);
  }
  return out + body;
}

}  // namespace

std::string cmap_format0(const std::map<uint8_t, uint16_t>& glyphs) {
  std::string out;
  put16(out, 0);
  put16(out, 262);
  put16(out, 0);
  for (int c = 0; c < 256; ++c) {
    auto it = glyphs.find(static_cast<uint8_t>(c));
    out.push_back(static_cast<char>(it == glyphs.end() ? 0 : it->second));
  }
  return out;
}

std::string cmap_format4(const std::map<uint16_t, uint16_t>& glyphs) {
  // One segment per character, even for neighbours; the map's order gives the ascending ends that
  // the format needs.
  std::vector<std::pair<uint16_t, uint16_t>> segments(glyphs.begin(), glyphs.end());
  // The format requires a last segment ending at 0xFFFF; its delta of 1 below wraps it round to
  // glyph 0.
  segments.emplace_back(0xFFFF, 0);
  const uint16_t seg_count = static_cast<uint16_t>(segments.size());
  uint16_t power = 1, selector = 0;
  while (power * 2 <= seg_count) {
    power = static_cast<uint16_t>(power * 2);
    ++selector;
  }
  std::string out;
  put16(out, 4);
  put16(out, static_cast<uint16_t>(16 + 8 * seg_count));
  put16(out, 0);
  put16(out, static_cast<uint16_t>(seg_count * 2));
  put16(out, static_cast<uint16_t>(power * 2));
  put16(out, selector);
  put16(out, static_cast<uint16_t>(seg_count * 2 - power * 2));
  for (const auto& [cp, glyph] : segments) put16(out, cp);  // ends
  put16(out, 0);
  for (const auto& [cp, glyph] : segments) put16(out, cp);  // starts
  for (const auto& [cp, glyph] : segments) {
    // Readers add the delta modulo 65536: for 'A' (65) to glyph 1 it is 65472, and 65 + 65472 =
    // 65537 gives 1.
    put16(out, cp == 0xFFFF ? 1 : static_cast<uint16_t>(glyph - cp));  // deltas
  }
  for (std::size_t i = 0; i < segments.size(); ++i) put16(out, 0);  // range offsets
  return out;
}

std::string cmap_format12(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups) {
  return groups_table(12, groups);
}

std::string cmap_format13(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups) {
  return groups_table(13, groups);
}

// Covers one unbroken run: glyphs[i] belongs to character first + i, so a gap has to be filled
// with glyph 0.
std::string cmap_format10(uint32_t first, const std::vector<uint16_t>& glyphs) {
  std::string out;
  put16(out, 10);
  put16(out, 0);
  put32(out, static_cast<uint32_t>(20 + 2 * glyphs.size()));
  put32(out, 0);
  put32(out, first);
  put32(out, static_cast<uint32_t>(glyphs.size()));
  for (uint16_t g : glyphs) put16(out, g);
  return out;
}

std::string cmap_unknown_format() {
  std::string out;
  put16(out, 99);
  put16(out, 0);
  put32(out, 12);
  put32(out, 0);
  return out;
}

std::string build_test_ttf(const TestFace& face) { return build_face(face, 0); }

std::string build_test_ttc(const std::vector<TestFace>& faces, int64_t declared_count) {
  std::string out = "ttcf";
  put32(out, 0x00010000);
  // The declared count changes this field alone; the offsets that follow stay one per real face,
  // so a test can make the header disagree with the file.
  put32(out, static_cast<uint32_t>(declared_count >= 0 ? declared_count : int64_t(faces.size())));
  uint32_t offset = static_cast<uint32_t>(12 + 4 * faces.size());
  std::vector<uint32_t> offsets;
  for (const TestFace& face : faces) {
    offsets.push_back(offset);
    offset += static_cast<uint32_t>(face_size(face));
  }
  for (uint32_t o : offsets) put32(out, o);
  for (std::size_t i = 0; i < faces.size(); ++i) out += build_face(faces[i], offsets[i]);
  return out;
}

std::string build_pua_font(const std::vector<uint32_t>& codepoints, std::string family) {
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> groups;
  std::vector<uint32_t> sorted = codepoints;
  std::sort(sorted.begin(), sorted.end());
  // A repeated code point would fail the adjacency test below and open a second, overlapping
  // group.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (uint32_t cp : sorted) {
    // Extends the last group while the code points run on: E000, E001, E003 become (E000, E001)
    // and (E003, E003), both on glyph 1.
    if (!groups.empty() && std::get<1>(groups.back()) + 1 == cp) {
      std::get<1>(groups.back()) = cp;
    } else {
      groups.emplace_back(cp, cp, 1);
    }
  }
  // Format 12 groups map consecutive glyphs; keep every glyph id in range by
  // using format 13 (one glyph per group) instead.
  TestFace face;
  face.family = std::move(family);
  face.subtables = {{3, 1, cmap_format4({{'A', 1}})}, {3, 10, cmap_format13(groups)}};
  return build_test_ttf(face);
}

}  // namespace tallowick::testing
