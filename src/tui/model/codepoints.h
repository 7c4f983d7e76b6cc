// Reading back what a build wrote into a project's glyph map: code-point texts,
// grid tile keys, and the character a glyph map gives a glyph named by a frame
// of an animation or a tile of a grid.
//
// Tile keys are written by grid_tile_key (font_build/compose.h) and split by
// parse_compose_tile_key (install/animation_snapshots.h):
// source key + "#compose:" + rows + "x" + emitted columns + ":" + row + ":" +
// emitted column.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/animation_snapshots.h"

namespace tallowick {

// A project's glyph map as the installed-font summary reads it: each entry's
// source key to its code-point text, a later entry with the same key replacing
// an earlier one.
using GlyphMapIndex = std::map<std::string, std::string>;

// A code-point text of the glyph map: an optional "U+" (upper-case U only),
// then one optional '+' and one or more hexadecimal digits of either case
// fitting in 32 bits, nothing else (no blanks, no "0x", no "u+"). The value
// must be a Unicode scalar value: at most U+10FFFF and no surrogate.
std::optional<char32_t> parse_codepoint(std::string_view text);

// The source part of a tile key when the key parses as one, else the key itself.
std::string compose_key_base_source(std::string_view key);

// Keys visited in order by the searches below; each search resumes after the
// key it last returned, so a second search tells whether a match is the only one.
struct GlyphKeyCursor {
  const std::vector<std::string_view>* keys = nullptr;
  std::size_t next = 0;
};

// The next key that names the same tile as `name`: it parses as a tile key
// with the same rows, columns, row and column, and its source equals the
// name's source, or one of the two ends with "/" followed by the other.
std::optional<std::string> find_composition_by_name(GlyphKeyCursor& cursor,
                                                    const ComposeTileKey& name);

// The next key without "#compose:" that equals `name`, ends with "/" + name,
// or of which `name` ends with "/" + key (bytes compared exactly).
std::optional<std::string> find_glyph_by_name(GlyphKeyCursor& cursor, std::string_view name);

// Answers resolve_glyph_codepoint_text for many names over one index: the
// tile keys are grouped by their numbers once, so a tile that the index lacks
// costs a look at the few keys of the same grid position instead of a pass
// over every key. The index must outlive the resolver and stay unchanged.
class GlyphCodepointResolver {
 public:
  explicit GlyphCodepointResolver(const GlyphMapIndex& index);

  std::optional<std::string> resolve(std::string_view name) const;

 private:
  struct TilePosition {
    uint64_t rows, cols, row, col;
    auto operator<=>(const TilePosition&) const = default;
  };
  const GlyphMapIndex* index_;
  std::map<TilePosition, std::vector<std::string_view>> tile_keys_;
  std::vector<std::string_view> plain_keys_;
};

// The character (as UTF-8 text, never the "U+" form) that the glyph map gives
// the glyph `name`, found in this order:
// 1. `name` is a key of the index: its code point, or none when that does not
//    read; nothing else is tried;
// 2. `name` is a tile key and exactly one key names the same tile
//    (find_composition_by_name): that key's code point;
// 3. otherwise none for any name holding "#compose:";
// 4. exactly one key matches by path (find_glyph_by_name): its code point.
// No match, or two, give none.
std::optional<std::string> resolve_glyph_codepoint_text(const GlyphMapIndex& index,
                                                        std::string_view name);

}  // namespace tallowick
