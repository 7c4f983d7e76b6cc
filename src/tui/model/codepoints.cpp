/*
 * Turns code-point texts and tile keys of a glyph map into answers about which character a glyph
 * name gets. The resolver first sorts the map's keys into plain keys and tile keys grouped by grid
 * numbers. A lookup then tries the exact key, and after that a path match within one group. The
 * two searches share a cursor that stays behind the key just returned, so calling one twice shows
 * whether a match is unique. The groups hold views into the map's own strings, not copies.
 */
#include "tui/model/codepoints.h"

#include <utility>

#include "base/utf8.h"

namespace tallowick {

namespace {

constexpr std::string_view kComposeMarker = "#compose:";

std::optional<uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// The longer text must have a slash just before the tail: "icons/a.png" ends with the component
// "a.png", but "data.png" does not, and equal texts fail the size test.
bool ends_with_component(std::string_view text, std::string_view tail) {
  return text.size() > tail.size() && text.ends_with(tail) &&
         text[text.size() - tail.size() - 1] == '/';
}

// Matching is not transitive: "x/a.png" and "y/a.png" both match "a.png" but not each other, so
// one short name can fit several keys.
bool same_source(std::string_view a, std::string_view b) {
  return a == b || ends_with_component(a, b) || ends_with_component(b, a);
}

// The character of the code-point text `value`, or none when it does not read.
std::optional<std::string> character_of(const std::string& value) {
  std::optional<char32_t> codepoint = parse_codepoint(value);
  if (!codepoint) return std::nullopt;
  std::string text;
  append_utf8(text, *codepoint);
  return text;
}

}  // namespace

std::optional<char32_t> parse_codepoint(std::string_view text) {
  // The order of the two prefixes matters: "U+41", "+41" and "41" all read as 0x41, while "+U+41"
  // stops at the "U".
  if (text.starts_with("U+")) text.remove_prefix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    std::optional<uint32_t> digit = hex_digit(c);
    // Tested before the shift, so the top four bits are still clear and no digit is lost. Leading
    // zeros leave the value at 0, so they can be of any number.
    if (!digit || value > (UINT32_MAX >> 4)) return std::nullopt;
    value = (value << 4) | *digit;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::string compose_key_base_source(std::string_view key) {
  if (auto parts = parse_compose_tile_key(key)) return std::move(parts->source);
  return std::string(key);
}

std::optional<std::string> find_composition_by_name(GlyphKeyCursor& cursor,
                                                    const ComposeTileKey& name) {
  const std::vector<std::string_view>& keys = *cursor.keys;
  while (cursor.next < keys.size()) {
    // The cursor moves on before the key is tested, so a returned key is not met again by the next
    // search.
    const std::string_view key = keys[cursor.next++];
    std::optional<ComposeTileKey> tile = parse_compose_tile_key(key);
    if (tile && tile->rows == name.rows && tile->cols == name.cols && tile->row == name.row &&
        tile->col == name.col && same_source(tile->source, name.source)) {
      return std::string(key);
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_glyph_by_name(GlyphKeyCursor& cursor, std::string_view name) {
  const std::vector<std::string_view>& keys = *cursor.keys;
  while (cursor.next < keys.size()) {
    const std::string_view key = keys[cursor.next++];
    if (key.find(kComposeMarker) != std::string_view::npos) continue;
    if (same_source(key, name)) return std::string(key);
  }
  return std::nullopt;
}

GlyphCodepointResolver::GlyphCodepointResolver(const GlyphMapIndex& index) : index_(&index) {
  for (const auto& [key, value] : index) {
    if (key.find(kComposeMarker) == std::string::npos) {
      plain_keys_.push_back(key);
    } else if (auto tile = parse_compose_tile_key(key)) {
      // A key with the marker that does not parse lands in neither group, so it can be found by
      // exact name alone.
      tile_keys_[TilePosition{tile->rows, tile->cols, tile->row, tile->col}].push_back(key);
    }
  }
}

std::optional<std::string> GlyphCodepointResolver::resolve(std::string_view name) const {
  if (auto exact = index_->find(std::string(name)); exact != index_->end()) {
    return character_of(exact->second);
  }
  if (auto tile = parse_compose_tile_key(name)) {
    auto bucket = tile_keys_.find(TilePosition{tile->rows, tile->cols, tile->row, tile->col});
    if (bucket != tile_keys_.end()) {
      GlyphKeyCursor cursor{&bucket->second, 0};
      std::optional<std::string> found = find_composition_by_name(cursor, *tile);
      // The second search goes on from the same cursor; a hit means the name is ambiguous, and no
      // character is picked.
      if (found && !find_composition_by_name(cursor, *tile)) {
        return character_of(index_->at(*found));
      }
    }
  }
  if (name.find(kComposeMarker) != std::string_view::npos) return std::nullopt;
  GlyphKeyCursor cursor{&plain_keys_, 0};
  std::optional<std::string> found = find_glyph_by_name(cursor, name);
  if (!found || find_glyph_by_name(cursor, name)) return std::nullopt;
  return character_of(index_->at(*found));
}

std::optional<std::string> resolve_glyph_codepoint_text(const GlyphMapIndex& index,
                                                        std::string_view name) {
  // Groups the whole index for a single name; for many names, keep one resolver instead.
  return GlyphCodepointResolver(index).resolve(name);
}

}  // namespace tallowick
