// The tables of a TrueType font and the SFNT wrapper that holds them. One
// builder per table; all multi-byte values are big-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "font_build/byte_writer.h"

namespace tallowick {

// One encoded glyph: its `glyf` record (empty for a glyph without ink) and the
// metrics the other tables sum over.
struct TtfGlyph {
  Bytes data;
  bool mapped = false;
  uint32_t codepoint = 0;  // meaningful only when mapped
  uint16_t advance_width = 0;
  int16_t lsb = 0;  // = x_min
  int16_t x_min = 0;
  int16_t y_min = 0;
  int16_t x_max = 0;
  int16_t y_max = 0;
  uint16_t contour_count = 0;
  uint16_t point_count = 0;

  bool operator==(const TtfGlyph&) const = default;
};

// A character mapping: a code point and the id of the glyph that draws it.
struct CharacterPair {
  uint32_t codepoint = 0;
  uint16_t glyph_id = 0;
  bool operator==(const CharacterPair&) const = default;
};

struct FontBox {
  int16_t x_min = 0;
  int16_t y_min = 0;
  int16_t x_max = 0;
  int16_t y_max = 0;
};

struct SfntTable {
  std::string tag;  // four ASCII characters
  Bytes data;
};

Bytes build_head_table(uint16_t em, const FontBox& box);
Bytes build_hhea_table(int16_t ascent, int16_t descender, uint16_t advance_width_max,
                       int16_t min_left_side_bearing, int16_t min_right_side_bearing,
                       int16_t x_max_extent, uint16_t glyph_count);
Bytes build_maxp_table(uint16_t glyph_count, uint16_t max_points, uint16_t max_contours);
// `offsets` holds one value per glyph plus the final `glyf` length.
Bytes build_loca_table(std::span<const uint32_t> offsets);
// Fails when the format 4 subtable cannot hold the BMP pairs.
Result<Bytes> build_cmap_table(std::span<const CharacterPair> pairs);
// Fails when a text does not fit the table's 16-bit lengths and offsets.
Result<Bytes> build_name_table(std::string_view font_name, std::string_view identity);
Bytes build_post_table();
Bytes build_os2_table(int16_t em, int16_t ascent, int16_t descender,
                      std::span<const CharacterPair> pairs, uint16_t advance_width_max,
                      int16_t font_y_min, int16_t font_y_max);

// (code point, glyph id) for every mapped glyph, in glyph order.
std::vector<CharacterPair> collect_glyph_ids(std::span<const TtfGlyph> glyphs);

// The font file: header, table records (with checksums) and the tables, each
// padded to four bytes, with `head`'s checkSumAdjustment filled in.
Result<Bytes> assemble_sfnt(std::span<const SfntTable> tables);

// Every table from the encoded glyphs (glyph id = position), in tag order,
// assembled into one file.
Result<Bytes> build_font_file(std::span<const TtfGlyph> glyphs, uint16_t em, int16_t ascent,
                              int16_t descender, std::string_view font_name,
                              std::string_view identity);

// A font file laid out before its glyph records are encoded. Each record's
// place follows from the sizes alone, so records can be encoded in any order,
// by several threads, and written straight to their places in the file.
struct FontFilePlan {
  std::vector<uint32_t> record_offsets;  // within `glyf`: one per glyph, and the end
  uint64_t glyf_offset = 0;              // of `glyf` in the file
  uint64_t file_size = 0;
  std::vector<size_t> table_sizes;  // in file order
};
// The plan for glyphs whose records are not yet encoded: `glyphs` holds each
// glyph's mapping, `record_sizes` each record's size (padding to four bytes
// comes on top). Nothing when the file cannot be laid out that way (a table
// that cannot be built, offsets past 32 bits): the caller then encodes the
// records on their own and calls build_font_file. Fails as build_font_file
// would when the tables pass the file's 32-bit offsets.
Result<std::optional<FontFilePlan>> plan_font_file(std::span<const TtfGlyph> glyphs,
                                                   std::span<const size_t> record_sizes,
                                                   uint16_t em, int16_t ascent, int16_t descender,
                                                   std::string_view font_name,
                                                   std::string_view identity);

// Bytes that go at an offset of a file.
struct FilePiece {
  uint64_t offset = 0;
  Bytes bytes;
};
// Once every record is in place (its glyph's metrics filled in) and
// `glyf_checksum` is the checksum of the records with their padding: the rest
// of the file (header and the other tables, with `head`'s checkSumAdjustment),
// as pieces that together with the records make the whole file.
Result<std::vector<FilePiece>> finish_font_file(const FontFilePlan& plan,
                                                std::span<const TtfGlyph> glyphs,
                                                uint32_t glyf_checksum, uint16_t em, int16_t ascent,
                                                int16_t descender, std::string_view font_name,
                                                std::string_view identity);
// The sum of the bytes read as big-endian 32-bit words, the last one padded.
uint32_t sfnt_checksum(std::span<const uint8_t> bytes);

}  // namespace tallowick
