// Glyph entries from processed glyphs, the threshold values of a row's keys,
// and matching animation frames to the glyphs that show them.
#include "tui/model/glyphs.h"

#include <utility>

#include "install/animation_snapshots.h"

namespace tallowick {

namespace {

constexpr std::string_view kComposeMarker = "#compose:";

// Takes the glyph's strings and buffers by move, so the processed glyph must not be read for them
// afterwards.
GlyphEntry entry_from(ProcessedGlyph&& glyph,
                      const std::map<std::string, uint8_t>& threshold_overrides, uint8_t threshold,
                      const std::map<std::string, bool>& invert_overrides) {
  GlyphEntry entry;
  entry.source_path = std::move(glyph.source_path);
  entry.source_file = std::move(glyph.source_file);
  entry.source_key = std::move(glyph.source_key);
  entry.glyph_name = std::move(glyph.glyph_name);
  entry.coverage = std::move(glyph.coverage);
  entry.image_fingerprint = std::move(glyph.image_fingerprint);
  entry.composition = std::move(glyph.composition);
  entry.width = glyph.width;
  entry.height = glyph.height;
  // Looked up through the entry, because the glyph's own source key has already been moved from.
  if (auto it = threshold_overrides.find(entry.source_key); it != threshold_overrides.end()) {
    entry.has_threshold_override = true;
    entry.threshold = it->second;
  } else {
    entry.has_threshold_override = false;
    entry.threshold = threshold;
  }
  auto invert = invert_overrides.find(entry.source_key);
  // A stored false gives the same result as no stored value.
  entry.invert_override = invert != invert_overrides.end() && invert->second;
  entry.invert = entry.invert_override;
  return entry;
}

}  // namespace

std::vector<GlyphEntry> collect_reload_glyph_entries(
    std::vector<ProcessedGlyph> glyphs, const std::map<std::string, uint8_t>& threshold_overrides,
    uint8_t threshold, const std::map<std::string, bool>& invert_overrides) {
  std::vector<GlyphEntry> entries;
  entries.reserve(glyphs.size());
  // A non-const reference, so that each glyph can be moved out of the vector, which this function
  // owns.
  for (ProcessedGlyph& glyph : glyphs) {
    entries.push_back(
        entry_from(std::move(glyph), threshold_overrides, threshold, invert_overrides));
  }
  return entries;
}

std::vector<GlyphEntry> collect_scanned_glyph_entries(std::vector<ProcessedGlyph> glyphs,
                                                      const ProjectConfig& config) {
  return collect_reload_glyph_entries(std::move(glyphs), config.threshold_overrides,
                                      config.threshold, config.invert_overrides);
}

// Gives one value per key, repeated keys included, so results line up with the keys by index. An
// entry's threshold wins over the configuration: with 90 in the entry and 120 in the overrides,
// the result is 90.
std::vector<uint8_t> collect_row_override_values(const std::vector<std::string>& keys,
                                                 const TuiApp& app) {
  std::vector<uint8_t> values;
  values.reserve(keys.size());
  for (const std::string& key : keys) {
    if (const GlyphEntry* entry = find_glyph_entry_by_source_key(app.glyph_entries, key)) {
      values.push_back(entry->threshold);
    } else if (auto it = app.config.threshold_overrides.find(key);
               it != app.config.threshold_overrides.end()) {
      values.push_back(it->second);
    } else {
      values.push_back(app.config.threshold);
    }
  }
  return values;
}

const GlyphEntry* find_glyph_entry_by_source_key(const std::vector<GlyphEntry>& entries,
                                                 std::string_view key) {
  for (const GlyphEntry& entry : entries) {
    // The pointer leads into the given vector and is good until that vector is changed. Tiles of
    // one grid share a source key, so this is the first of them.
    if (entry.source_key == key) return &entry;
  }
  return nullptr;
}

bool matches_composition_key(const GlyphEntry& entry, bool grid, std::string_view frame_key) {
  // A plain frame key must not pick up a grid tile, even when the names agree, hence the
  // composition test.
  if (!grid && frame_key.find(kComposeMarker) == std::string_view::npos) {
    return frame_key == entry.source_file && !entry.composition;
  }
  // Equality with the source key lets a grid animation's frame that names the bare source match
  // any tile of it; a caller that stops at the first match gets the first tile in the list.
  if (frame_key == entry.source_file || frame_key == entry.source_key) return true;
  auto frame = parse_compose_tile_key(frame_key);
  if (!frame) return false;
  auto glyph = parse_compose_tile_key(entry.source_file);
  // Compares the parsed parts, so different spellings of one number still match.
  return glyph && *frame == *glyph;
}

}  // namespace tallowick
