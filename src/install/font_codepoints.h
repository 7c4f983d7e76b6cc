// Which code points font files map: the supplementary private-use code points
// (for keeping ranges apart) and a small sample of printable characters that a
// face really draws (for the installed-font listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

namespace tallowick {

// A font file by its extension: "ttf", "otf", "ttc" or "otc", ASCII letters in
// any case. Names without an extension (".ttf", "f", "..") are not fonts.
bool is_font_file(const std::filesystem::path& path);

// The code points in U+F0000..U+10FFFF that the content maps, over every face of
// a collection ("ttcf" header of at least 12 bytes; the face count is bounded by
// the offsets the file can hold) and every Unicode character-map subtable:
// platform 0; platform 3 encoding 1; platform 3 encoding 10 in format 12 or 13.
// The walk of a face's subtables stops at the first one the parser rejects.
// Formats 10, 12 and 13 contribute every code point of their arrays and groups,
// whatever glyph they map to. Never fails: bytes that are not a font give nothing.
std::set<uint32_t> font_codepoints(std::string_view bytes);

// The printable sample of face 0 shown beside an installed font: code points from
// U+0021 up (no surrogates) that some Unicode subtable maps to a glyph with an
// outline, at most `limit` of them; `truncated` tells that more qualified.
struct CodepointSample {
  std::set<uint32_t> codepoints;
  std::size_t limit = 15;
  bool truncated = false;
  bool operator==(const CodepointSample&) const = default;
};
CodepointSample font_codepoint_sample(std::string_view bytes, std::size_t limit = 15);

}  // namespace tallowick
