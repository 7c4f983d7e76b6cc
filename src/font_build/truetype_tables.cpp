#include "font_build/truetype_tables.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "base/text.h"
#include "font_build/glyph_naming.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace {

constexpr uint32_t kVersion1 = 0x00010000;

uint16_t floor_log2(uint32_t n) {
  return n == 0 ? 0 : static_cast<uint16_t>(std::bit_width(n) - 1);
}

std::vector<char32_t> trimmed(std::string_view text) {
  const std::u32string chars = lossy_utf8_code_points(trim_unicode_whitespace(text));
  return {chars.begin(), chars.end()};
}

std::string encode_utf8(const std::vector<char32_t>& chars) {
  std::string out;
  for (const char32_t c : chars) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

Bytes utf16be(const std::vector<char32_t>& chars) {
  Bytes out;
  for (const char32_t c : chars) {
    if (c > 0xFFFF) {
      const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
      put_u16(out, static_cast<uint16_t>(0xD800 + (v >> 10)));
      put_u16(out, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put_u16(out, static_cast<uint16_t>(c));
    }
  }
  return out;
}

std::vector<char32_t> ascii(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<CharacterPair> sorted_by_codepoint(std::span<const CharacterPair> pairs) {
  std::vector<CharacterPair> sorted(pairs.begin(), pairs.end());
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const CharacterPair& a, const CharacterPair& b) { return a.codepoint < b.codepoint; });
  return sorted;
}

// Maximal runs in which code point and glyph id both rise by one: (first, last)
// indices into `pairs`.
std::vector<std::pair<size_t, size_t>> consecutive_runs(const std::vector<CharacterPair>& pairs) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!runs.empty()) {
      const CharacterPair& prev = pairs[runs.back().second];
      if (static_cast<uint64_t>(prev.codepoint) + 1 == pairs[i].codepoint &&
          static_cast<uint32_t>(prev.glyph_id) + 1 == pairs[i].glyph_id) {
        runs.back().second = i;
        continue;
      }
    }
    runs.emplace_back(i, i);
  }
  return runs;
}

Result<Bytes> build_format4_subtable(const std::vector<CharacterPair>& bmp) {
  struct Segment {
    uint16_t start, end, delta;
  };
  std::vector<Segment> segments;
  for (const auto& [first, last] : consecutive_runs(bmp)) {
    const auto start = static_cast<uint16_t>(bmp[first].codepoint);
    segments.push_back({start, static_cast<uint16_t>(bmp[last].codepoint),
                        static_cast<uint16_t>(bmp[first].glyph_id - start)});
  }
  segments.push_back({0xFFFF, 0xFFFF, 1});
  // The subtable's length is a 16-bit field: 16 + 8 * segCount bytes.
  if (segments.size() > (0xFFFF - 16) / 8) {
    return fail("too many cmap format 4 segments for TTF export");
  }
  const auto seg_count = static_cast<uint16_t>(segments.size());
  const uint16_t entry_selector = floor_log2(seg_count);
  const auto search_range = static_cast<uint16_t>(2u << entry_selector);
  Bytes out;
  put_u16(out, 4);
  put_u16(out, static_cast<uint16_t>(16 + 8 * seg_count));
  put_u16(out, 0);  // language
  put_u16(out, static_cast<uint16_t>(2 * seg_count));
  put_u16(out, search_range);
  put_u16(out, entry_selector);
  put_u16(out, static_cast<uint16_t>(2 * seg_count - search_range));
  for (const Segment& s : segments) put_u16(out, s.end);
  put_u16(out, 0);  // reservedPad
  for (const Segment& s : segments) put_u16(out, s.start);
  for (const Segment& s : segments) put_u16(out, s.delta);
  for (size_t i = 0; i < segments.size(); ++i) put_u16(out, 0);  // idRangeOffset
  return out;
}

Bytes build_format12_subtable(const std::vector<CharacterPair>& all) {
  const auto runs = consecutive_runs(all);
  Bytes out;
  put_u16(out, 12);
  put_u16(out, 0);  // reserved
  put_u32(out, static_cast<uint32_t>(16 + 12 * runs.size()));
  put_u32(out, 0);  // language
  put_u32(out, static_cast<uint32_t>(runs.size()));
  for (const auto& [first, last] : runs) {
    put_u32(out, all[first].codepoint);
    put_u32(out, all[last].codepoint);
    put_u32(out, all[first].glyph_id);
  }
  return out;
}

}  // namespace

uint32_t sfnt_checksum(std::span<const uint8_t> bytes) {
  // Whole words four bytes at a time (the compiler vectorises this loop), then
  // the last partial word padded with zeros.
  uint32_t sum = 0;
  const size_t whole = bytes.size() / 4 * 4;
  const uint8_t* data = bytes.data();
  for (size_t i = 0; i < whole; i += 4) {
    uint32_t word;
    std::memcpy(&word, data + i, 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    sum += word;
  }
  if (whole < bytes.size()) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
      word = (word << 8) | (whole + k < bytes.size() ? data[whole + k] : 0u);
    }
    sum += word;
  }
  return sum;
}

Bytes build_head_table(uint16_t em, const FontBox& box) {
  Bytes out;
  put_u16(out, 1);           // majorVersion
  put_u16(out, 0);           // minorVersion
  put_u32(out, kVersion1);   // fontRevision 1.0
  put_u32(out, 0);           // checkSumAdjustment, set when the file is assembled
  put_u32(out, 0x5F0F3CF5);  // magicNumber
  put_u16(out, 0x000B);      // baseline at y = 0, lsb point at x = 0, integer scaling
  put_u16(out, em);
  for (int i = 0; i < 4; ++i) put_u32(out, 0);  // created, modified
  put_i16(out, box.x_min);
  put_i16(out, box.y_min);
  put_i16(out, box.x_max);
  put_i16(out, box.y_max);
  put_u16(out, 0);  // macStyle
  put_u16(out, 8);  // lowestRecPPEM
  put_i16(out, 2);  // fontDirectionHint
  put_i16(out, 1);  // indexToLocFormat: long offsets
  put_i16(out, 0);  // glyphDataFormat
  return out;
}

Bytes build_hhea_table(int16_t ascent, int16_t descender, uint16_t advance_width_max,
                       int16_t min_left_side_bearing, int16_t min_right_side_bearing,
                       int16_t x_max_extent, uint16_t glyph_count) {
  Bytes out;
  put_u32(out, kVersion1);
  put_i16(out, ascent);
  put_i16(out, descender);
  put_i16(out, 0);  // lineGap
  put_u16(out, advance_width_max);
  put_i16(out, min_left_side_bearing);
  put_i16(out, min_right_side_bearing);
  put_i16(out, x_max_extent);
  put_i16(out, 1);  // caretSlopeRise
  put_i16(out, 0);  // caretSlopeRun
  put_i16(out, 0);  // caretOffset
  for (int i = 0; i < 4; ++i) put_i16(out, 0);
  put_i16(out, 0);            // metricDataFormat
  put_u16(out, glyph_count);  // every glyph has its own advance
  return out;
}

Bytes build_maxp_table(uint16_t glyph_count, uint16_t max_points, uint16_t max_contours) {
  Bytes out;
  put_u32(out, kVersion1);
  put_u16(out, glyph_count);
  put_u16(out, max_points);
  put_u16(out, max_contours);
  put_u16(out, 0);                              // maxCompositePoints
  put_u16(out, 0);                              // maxCompositeContours
  put_u16(out, 2);                              // maxZones
  for (int i = 0; i < 8; ++i) put_u16(out, 0);  // twilight points ... component depth
  return out;
}

Bytes build_loca_table(std::span<const uint32_t> offsets) {
  Bytes out;
  for (const uint32_t offset : offsets) put_u32(out, offset);
  return out;
}

Result<Bytes> build_cmap_table(std::span<const CharacterPair> pairs) {
  const std::vector<CharacterPair> all = sorted_by_codepoint(pairs);
  std::vector<CharacterPair> bmp;
  for (const CharacterPair& p : all) {
    if (p.codepoint <= 0xFFFF) bmp.push_back(p);
  }
  const Bytes format12 = build_format12_subtable(all);
  struct Record {
    uint16_t platform, encoding;
    const Bytes* subtable;
  };
  std::vector<Record> records;
  Bytes format4;
  if (!bmp.empty()) {
    format4 = TRY(build_format4_subtable(bmp));
    records = {{0, 3, &format4}, {0, 4, &format12}, {3, 1, &format4}, {3, 10, &format12}};
  } else {
    records = {{0, 4, &format12}, {3, 10, &format12}};
  }
  Bytes out;
  put_u16(out, 0);  // version
  put_u16(out, static_cast<uint16_t>(records.size()));
  uint32_t offset = static_cast<uint32_t>(4 + 8 * records.size());
  for (const Record& r : records) {
    put_u16(out, r.platform);
    put_u16(out, r.encoding);
    put_u32(out, offset);
    offset += static_cast<uint32_t>(r.subtable->size());
  }
  for (const Record& r : records) put_bytes(out, *r.subtable);
  return out;
}

Result<Bytes> build_name_table(std::string_view font_name, std::string_view identity) {
  std::vector<char32_t> family = trimmed(font_name);
  // Sanitised before the fallback family is filled in, so that a blank name
  // gives "Tallowick-Regular" rather than the lower-cased fallback.
  std::string postscript = sanitize_identifier(encode_utf8(family));
  if (family.empty()) family = ascii("Tallowick");
  std::vector<char32_t> id = trimmed(identity);
  if (id.empty()) id = ascii("identity_missing");

  std::replace(postscript.begin(), postscript.end(), '_', '-');
  postscript = postscript.empty() ? "Tallowick-Regular" : postscript + "-Regular";

  auto join = [](std::vector<char32_t> a, const std::vector<char32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Bytes> texts = {
      utf16be(family),
      utf16be(ascii("Regular")),
      utf16be(join(join(family, ascii(";0.1.5;")), id)),
      utf16be(join(family, ascii(" Regular"))),
      utf16be(ascii("Version 0.1.5")),
      utf16be(ascii(postscript)),
  };
  constexpr uint16_t kCount = 6;
  Bytes out;
  put_u16(out, 0);  // format
  put_u16(out, kCount);
  put_u16(out, 6 + 12 * kCount);  // stringOffset
  size_t offset = 0;
  for (uint16_t i = 0; i < kCount; ++i) {
    // Lengths and offsets are 16-bit fields; a longer text would wrap them and
    // corrupt the font.
    if (texts[i].size() > 0xFFFF || offset > 0xFFFF) {
      return fail("font_name is too long for the TTF name table");
    }
    put_u16(out, 3);       // platformID: Windows
    put_u16(out, 1);       // encodingID: Unicode BMP
    put_u16(out, 0x0409);  // languageID: English (United States)
    put_u16(out, static_cast<uint16_t>(i + 1));
    put_u16(out, static_cast<uint16_t>(texts[i].size()));
    put_u16(out, static_cast<uint16_t>(offset));
    offset += texts[i].size();
  }
  for (const Bytes& text : texts) put_bytes(out, text);
  return out;
}

Bytes build_post_table() {
  Bytes out;
  put_u32(out, 0x00030000);                     // version 3.0: no glyph names
  put_u32(out, 0);                              // italicAngle
  put_i16(out, -75);                            // underlinePosition
  put_i16(out, 50);                             // underlineThickness
  put_u32(out, 1);                              // isFixedPitch
  for (int i = 0; i < 4; ++i) put_u32(out, 0);  // memory hints
  return out;
}

Bytes build_os2_table(int16_t em, int16_t ascent, int16_t descender,
                      std::span<const CharacterPair> pairs, uint16_t advance_width_max,
                      int16_t font_y_min, int16_t font_y_max) {
  uint32_t first_char = 0xFFFF;
  uint32_t last_char = 0;
  for (const CharacterPair& p : pairs) {
    if (p.codepoint > 0xFFFF) continue;
    first_char = std::min(first_char, p.codepoint);
    last_char = std::max(last_char, p.codepoint);
  }
  if (first_char == 0xFFFF) first_char = last_char = 0;

  const auto half = static_cast<int16_t>(em / 2);
  const auto quarter = static_cast<int16_t>(em / 4);
  const int32_t descent = -static_cast<int32_t>(descender);
  const int32_t win_ascent = std::max<int32_t>(ascent, font_y_max);

  Bytes out;
  put_u16(out, 4);                                        // version
  put_i16(out, static_cast<int16_t>(advance_width_max));  // xAvgCharWidth
  put_u16(out, 400);                                      // usWeightClass
  put_u16(out, 5);                                        // usWidthClass
  put_u16(out, 0);                                        // fsType
  put_i16(out, half);                                     // ySubscriptXSize
  put_i16(out, half);                                     // ySubscriptYSize
  put_i16(out, 0);
  put_i16(out, quarter);
  put_i16(out, half);  // ySuperscriptXSize
  put_i16(out, half);
  put_i16(out, 0);
  put_i16(out, quarter);
  put_i16(out, static_cast<int16_t>(em / 20));  // yStrikeoutSize
  put_i16(out, half);                           // yStrikeoutPosition
  put_i16(out, 0);                              // sFamilyClass
  for (int i = 0; i < 10; ++i) put_u8(out, 0);  // panose
  put_u32(out, 0);
  put_u32(out, 0x10000000);  // bit 60 of the whole field: Private Use Area
  put_u32(out, 0);
  put_u32(out, 0);
  put_tag(out, "TLWK");
  put_u16(out, 0x00C0);  // REGULAR | USE_TYPO_METRICS
  put_u16(out, static_cast<uint16_t>(first_char));
  put_u16(out, static_cast<uint16_t>(last_char));
  put_i16(out, ascent);     // sTypoAscender
  put_i16(out, descender);  // sTypoDescender
  put_i16(out, 0);          // sTypoLineGap
  put_u16(out, static_cast<uint16_t>(win_ascent > 0 ? win_ascent : 0));
  put_u16(out,
          static_cast<uint16_t>(std::max<int32_t>(-static_cast<int32_t>(font_y_min), descent)));
  put_u32(out, 0);       // ulCodePageRange1
  put_u32(out, 0);       // ulCodePageRange2
  put_i16(out, half);    // sxHeight
  put_i16(out, em);      // sCapHeight
  put_u16(out, 0);       // usDefaultChar
  put_u16(out, 0x0020);  // usBreakChar
  put_u16(out, 0);       // usMaxContext
  return out;
}

std::vector<CharacterPair> collect_glyph_ids(std::span<const TtfGlyph> glyphs) {
  std::vector<CharacterPair> pairs;
  for (size_t id = 0; id < glyphs.size(); ++id) {
    if (glyphs[id].mapped) pairs.push_back({glyphs[id].codepoint, static_cast<uint16_t>(id)});
  }
  return pairs;
}

namespace {

// A table as the file is assembled: its tag, its length, and what puts its
// bytes at the place given (exactly `size` of them; the padding is zero).
struct TablePlan {
  std::string_view tag;
  size_t size;
  std::function<void(uint8_t*)> write;
};

void store_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

void store_u32(uint8_t* at, uint32_t value) {
  store_u16(at, static_cast<uint16_t>(value >> 16));
  store_u16(at + 2, static_cast<uint16_t>(value));
}

// Where each table goes: the header, then the tables in order, each starting
// on a word and padded with zeros to the next.
struct SfntLayout {
  size_t header_size = 0;
  std::vector<size_t> offsets;  // one per table
  size_t file_size = 0;
};

Result<SfntLayout> lay_out_sfnt(std::span<const size_t> sizes) {
  const size_t n = sizes.size();
  if (n >= 65536) return fail("too many SFNT tables");
  SfntLayout layout;
  layout.header_size = 12 + 16 * n;
  uint64_t offset = layout.header_size;
  for (const size_t size : sizes) {
    if (offset > UINT32_MAX) return fail("SFNT table offset overflow");
    if (size > UINT32_MAX) return fail("SFNT table length overflow");
    layout.offsets.push_back(static_cast<size_t>(offset));
    offset += (size + 3) / 4 * 4;
  }
  layout.file_size = static_cast<size_t>(offset);
  return layout;
}

Result<size_t> head_index(std::span<const std::string_view> tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == "head") return i;
  }
  return fail("head table missing from SFNT");
}

// Writes the header (layout.header_size bytes) for tables of the given tags,
// sizes and checksums, and returns the head table's checkSumAdjustment: the
// whole file's checksum is the header's plus the tables'.
uint32_t write_sfnt_header(uint8_t* header, const SfntLayout& layout,
                           std::span<const std::string_view> tags, std::span<const size_t> sizes,
                           std::span<const uint32_t> checksums) {
  const size_t n = tags.size();
  const uint16_t entry_selector = floor_log2(static_cast<uint32_t>(n));
  const auto search_range = static_cast<uint16_t>(n == 0 ? 0 : 16u << entry_selector);
  store_u32(header, kVersion1);
  store_u16(header + 4, static_cast<uint16_t>(n));
  store_u16(header + 6, search_range);
  store_u16(header + 8, entry_selector);
  store_u16(header + 10, static_cast<uint16_t>(16 * n - search_range));
  uint32_t file_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* record = header + 12 + 16 * i;
    for (size_t k = 0; k < 4; ++k) {
      record[k] = k < tags[i].size() ? static_cast<uint8_t>(tags[i][k]) : ' ';
    }
    store_u32(record + 4, checksums[i]);
    store_u32(record + 8, static_cast<uint32_t>(layout.offsets[i]));
    store_u32(record + 12, static_cast<uint32_t>(sizes[i]));
    file_sum += checksums[i];
  }
  file_sum += sfnt_checksum({header, layout.header_size});
  return 0xB1B0AFBA - file_sum;
}

// The file in one buffer sized up front: every table is written once, straight
// into its place, and checksummed there.
Result<Bytes> assemble_tables(std::span<const TablePlan> tables) {
  std::vector<std::string_view> tags;
  std::vector<size_t> sizes;
  for (const TablePlan& table : tables) {
    tags.push_back(table.tag);
    sizes.push_back(table.size);
  }
  const SfntLayout layout = TRY(lay_out_sfnt(sizes));
  Bytes out(layout.file_size);
  uint8_t* const base = out.data();
  std::vector<uint32_t> checksums;
  for (size_t i = 0; i < tables.size(); ++i) {
    tables[i].write(base + layout.offsets[i]);
    checksums.push_back(sfnt_checksum({base + layout.offsets[i], tables[i].size}));
  }
  const size_t head = TRY(head_index(tags));
  const uint32_t adjustment = write_sfnt_header(base, layout, tags, sizes, checksums);
  store_u32_at(out, layout.offsets[head] + 8, adjustment);
  return out;
}

TablePlan plan_of(const SfntTable& table) {
  return {table.tag, table.data.size(), [&table](uint8_t* at) {
            if (!table.data.empty()) std::memcpy(at, table.data.data(), table.data.size());
          }};
}

}  // namespace

Result<Bytes> assemble_sfnt(std::span<const SfntTable> tables) {
  std::vector<TablePlan> plans;
  plans.reserve(tables.size());
  for (const SfntTable& table : tables) plans.push_back(plan_of(table));
  return assemble_tables(plans);
}

namespace {

// Every table but `glyf`, from the glyphs' metrics and the records' offsets
// (one per glyph and the end), in file order around an empty `glyf`.
Result<std::vector<SfntTable>> font_tables(std::span<const TtfGlyph> glyphs,
                                           std::span<const uint32_t> offsets, uint16_t em,
                                           int16_t ascent, int16_t descender,
                                           std::string_view font_name, std::string_view identity) {
  Bytes hmtx;
  hmtx.reserve(glyphs.size() * 4);
  uint16_t advance_width_max = 0;
  int32_t min_lsb = std::numeric_limits<int32_t>::max();
  int32_t min_rsb = std::numeric_limits<int32_t>::max();
  int32_t x_max_extent = std::numeric_limits<int32_t>::min();
  uint16_t max_points = 0;
  uint16_t max_contours = 0;
  bool have_box = false;
  FontBox box;

  for (const TtfGlyph& g : glyphs) {
    put_u16(hmtx, g.advance_width);
    put_i16(hmtx, g.lsb);

    const int16_t extent = TRY(context_value_overflowed_i16_range(
        static_cast<int64_t>(g.lsb) + (g.x_max - g.x_min), "xMaxExtent"));
    advance_width_max = std::max(advance_width_max, g.advance_width);
    min_lsb = std::min<int32_t>(min_lsb, g.lsb);
    min_rsb = std::min<int32_t>(min_rsb, g.advance_width - extent);
    x_max_extent = std::max<int32_t>(x_max_extent, extent);
    max_points = std::max(max_points, g.point_count);
    max_contours = std::max(max_contours, g.contour_count);
    // A glyph with ink has points (four at least); one without has neither
    // points nor a record.
    if (g.point_count != 0) {
      if (!have_box) {
        box = {g.x_min, g.y_min, g.x_max, g.y_max};
        have_box = true;
      }
      box.x_min = std::min(box.x_min, g.x_min);
      box.y_min = std::min(box.y_min, g.y_min);
      box.x_max = std::max(box.x_max, g.x_max);
      box.y_max = std::max(box.y_max, g.y_max);
    }
  }
  if (glyphs.empty()) min_lsb = min_rsb = x_max_extent = 0;
  const int16_t min_rsb16 = TRY(context_value_overflowed_i16_range(min_rsb, "minRightSideBearing"));

  const auto glyph_count = static_cast<uint16_t>(glyphs.size());
  const std::vector<CharacterPair> pairs = collect_glyph_ids(glyphs);
  // Ten tables in ascending order of their tags, compared byte by byte.
  std::vector<SfntTable> tables;
  tables.reserve(10);
  tables.push_back({"OS/2", build_os2_table(static_cast<int16_t>(em), ascent, descender, pairs,
                                            advance_width_max, box.y_min, box.y_max)});
  tables.push_back({"cmap", TRY(build_cmap_table(pairs))});
  tables.push_back({"glyf", {}});
  tables.push_back({"head", build_head_table(em, box)});
  tables.push_back(
      {"hhea", build_hhea_table(ascent, descender, advance_width_max, static_cast<int16_t>(min_lsb),
                                min_rsb16, static_cast<int16_t>(x_max_extent), glyph_count)});
  tables.push_back({"hmtx", std::move(hmtx)});
  tables.push_back({"loca", build_loca_table(offsets)});
  tables.push_back({"maxp", build_maxp_table(glyph_count, max_points, max_contours)});
  tables.push_back({"name", TRY(build_name_table(font_name, identity))});
  tables.push_back({"post", build_post_table()});
  return tables;
}

constexpr size_t kGlyfTable = 2;  // the place of `glyf` among font_tables' tables

// Offsets of records of the given sizes, each padded to four bytes, and the
// end; nothing when they pass the 32-bit offsets of `loca`.
std::optional<std::vector<uint32_t>> record_offsets(std::span<const size_t> sizes) {
  std::vector<uint32_t> offsets;
  offsets.reserve(sizes.size() + 1);
  uint64_t at = 0;
  for (const size_t size : sizes) {
    if (at > UINT32_MAX) return std::nullopt;
    offsets.push_back(static_cast<uint32_t>(at));
    at += (size + 3) / 4 * 4;
  }
  if (at > UINT32_MAX) return std::nullopt;
  offsets.push_back(static_cast<uint32_t>(at));
  return offsets;
}

}  // namespace

Result<Bytes> build_font_file(std::span<const TtfGlyph> glyphs, uint16_t em, int16_t ascent,
                              int16_t descender, std::string_view font_name,
                              std::string_view identity) {
  std::vector<size_t> sizes;
  sizes.reserve(glyphs.size());
  for (const TtfGlyph& g : glyphs) sizes.push_back(g.data.size());
  const auto offsets = record_offsets(sizes);
  if (!offsets) return fail("glyf table exceeded 32-bit offset limit");
  const std::vector<SfntTable> tables =
      TRY(font_tables(glyphs, *offsets, em, ascent, descender, font_name, identity));
  // The glyph records are not gathered into a table of their own: each is
  // copied once, straight into its place in the file.
  std::vector<TablePlan> plans;
  plans.reserve(tables.size());
  for (const SfntTable& table : tables) plans.push_back(plan_of(table));
  plans[kGlyfTable].size = offsets->back();
  plans[kGlyfTable].write = [&](uint8_t* at) {
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const Bytes& record = glyphs[i].data;
      if (!record.empty()) std::memcpy(at + (*offsets)[i], record.data(), record.size());
    }
  };
  return assemble_tables(plans);
}

Result<std::optional<FontFilePlan>> plan_font_file(std::span<const TtfGlyph> glyphs,
                                                   std::span<const size_t> record_sizes,
                                                   uint16_t em, int16_t ascent, int16_t descender,
                                                   std::string_view font_name,
                                                   std::string_view identity) {
  auto offsets = record_offsets(record_sizes);
  if (!offsets) return std::optional<FontFilePlan>();
  // The tables' sizes do not depend on the metrics, so the file is laid out
  // before any glyph is encoded; a table that cannot be built at all leaves the
  // whole file to build_font_file, which fails in its own order.
  auto tables = font_tables(glyphs, *offsets, em, ascent, descender, font_name, identity);
  if (!tables) return std::optional<FontFilePlan>();
  FontFilePlan plan;
  for (const SfntTable& table : *tables) plan.table_sizes.push_back(table.data.size());
  plan.table_sizes[kGlyfTable] = offsets->back();
  const SfntLayout layout = TRY(lay_out_sfnt(plan.table_sizes));
  plan.glyf_offset = layout.offsets[kGlyfTable];
  plan.file_size = layout.file_size;
  plan.record_offsets = std::move(*offsets);
  return std::optional<FontFilePlan>(std::move(plan));
}

Result<std::vector<FilePiece>> finish_font_file(const FontFilePlan& plan,
                                                std::span<const TtfGlyph> glyphs,
                                                uint32_t glyf_checksum, uint16_t em, int16_t ascent,
                                                int16_t descender, std::string_view font_name,
                                                std::string_view identity) {
  std::vector<SfntTable> tables =
      TRY(font_tables(glyphs, plan.record_offsets, em, ascent, descender, font_name, identity));
  std::vector<std::string_view> tags;
  std::vector<uint32_t> checksums;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i != kGlyfTable && tables[i].data.size() != plan.table_sizes[i]) {
      return fail("TTF table size changed while encoding");
    }
    tags.push_back(tables[i].tag);
    checksums.push_back(i == kGlyfTable ? glyf_checksum : sfnt_checksum(tables[i].data));
  }
  const SfntLayout layout = TRY(lay_out_sfnt(plan.table_sizes));
  const size_t head = TRY(head_index(tags));
  // Two pieces around `glyf`: the header with the tables before it, and the
  // tables after it, each table padded to its word.
  std::vector<FilePiece> pieces(2);
  pieces[0].bytes.resize(layout.offsets[kGlyfTable]);
  pieces[1].offset = layout.offsets[kGlyfTable] + (plan.table_sizes[kGlyfTable] + 3) / 4 * 4;
  pieces[1].bytes.resize(layout.file_size - pieces[1].offset);
  const uint32_t adjustment =
      write_sfnt_header(pieces[0].bytes.data(), layout, tags, plan.table_sizes, checksums);
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i == kGlyfTable) continue;
    FilePiece& piece = pieces[i < kGlyfTable ? 0 : 1];
    const size_t at = layout.offsets[i] - piece.offset;
    std::copy(tables[i].data.begin(), tables[i].data.end(), piece.bytes.begin() + at);
    if (i == head) store_u32_at(piece.bytes, at + 8, adjustment);
  }
  return pieces;
}

}  // namespace tallowick
