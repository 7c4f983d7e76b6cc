/*
 * Answers questions about the selection and animation settings from the app's loaded glyph entries
 * and configuration, changing neither. Threshold and invert questions turn source keys into
 * entries through first_entry_for, and the selection's own state is taken from its first target
 * alone. Whether targets disagree is a separate question, answered by values_differ. The animation
 * questions start from the selected row, where a frame row stands for the animation it belongs to.
 */
#include "tui/model/selection_queries.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tui/model/glyphs.h"

namespace tallowick {
namespace {

// Entries are searched in order, so the first one wins when several share a key. The pointer
// points into app.glyph_entries and holds only until that vector changes.
const GlyphEntry* first_entry_for(const TuiApp& app, const std::string& key) {
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (entry.source_key == key) return &entry;
  }
  return nullptr;
}

template <class Value>
bool values_differ(const TuiApp& app, const std::vector<std::string>& keys, Value value) {
  const std::set<std::string> distinct(keys.begin(), keys.end());
  bool seen = false;
  // The decltype operand is not evaluated, so an empty entry list is not dereferenced here. The
  // initial value means nothing until `seen` is set.
  decltype(value(*app.glyph_entries.data())) first{};
  for (const std::string& key : distinct) {
    const GlyphEntry* entry = first_entry_for(app, key);
    if (entry == nullptr) continue;
    if (!seen) {
      first = value(*entry);
      seen = true;
    } else if (value(*entry) != first) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<uint8_t> selection_threshold(const TuiApp& app) {
  const std::optional<std::vector<std::string>> keys = selection_source_keys(app);
  if (!keys || keys->empty()) return std::nullopt;
  const GlyphEntry* entry = first_entry_for(app, keys->front());
  return entry != nullptr ? entry->threshold : app.config.threshold;
}

uint8_t selection_invert_state(const TuiApp& app) {
  const std::optional<std::vector<std::string>> keys = selection_source_keys(app);
  if (!keys || keys->empty()) return 2;
  const GlyphEntry* entry = first_entry_for(app, keys->front());
  // Groups as (entry found and inverted) ? 1 : 0, so a missing entry reads as off.
  return entry != nullptr && entry->invert ? 1 : 0;
}

bool sources_have_mixed_thresholds(const TuiApp& app, const std::vector<std::string>& keys) {
  return values_differ(app, keys, [](const GlyphEntry& e) { return e.threshold; });
}

bool sources_have_mixed_invert(const TuiApp& app, const std::vector<std::string>& keys) {
  return values_differ(app, keys, [](const GlyphEntry& e) { return e.invert; });
}

// With a project threshold of 128, a frame whose entry has 128 and another with no entry but an
// override of 90 give "var. threshold".
std::string threshold_summary_text(const TuiApp& app, const AnimationDef& animation) {
  const std::set<std::string> keys(animation.frames.begin(), animation.frames.end());
  std::optional<uint8_t> common;
  for (const std::string& key : keys) {
    uint8_t value = app.config.threshold;
    if (const GlyphEntry* entry = first_entry_for(app, key)) {
      value = entry->threshold;
    } else if (auto it = app.config.threshold_overrides.find(key);
               it != app.config.threshold_overrides.end()) {
      value = it->second;
    }
    if (common && *common != value) return "var. threshold";
    common = value;
  }
  if (!common) return "var. threshold";
  return std::to_string(*common);
}

std::string grayscale_label(const std::optional<AnimationImportProcessingOptions>& options) {
  if (!options) return "gray n/a";
  if (!options->grayscale_enabled) return "gray OFF";
  const AnimationGrayscaleOptions& g = options->grayscale;
  // The remainder is padded to two digits, so a gamma_percent of 105 prints G1.05 and not G1.5.
  return fmt::format("gray ON B{:+d} C{:+d} G{}.{:02d}", g.brightness, g.contrast,
                     g.gamma_percent / 100, g.gamma_percent % 100);
}

bool selected_row_is_animation(const TuiApp& app) {
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  return row && (std::holds_alternative<GlyphRow::Animation>(row->row) ||
                 std::holds_alternative<GlyphRow::Frame>(row->row));
}

std::optional<uint8_t> selected_animation_fps(const TuiApp& app) {
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return std::nullopt;
  std::optional<std::size_t> index;
  if (const auto* animation = std::get_if<GlyphRow::Animation>(&row->row)) {
    index = animation->animation;
  } else if (const auto* frame = std::get_if<GlyphRow::Frame>(&row->row)) {
    index = frame->animation;
  }
  // The row carries an index, not the animation itself, so it is checked against the current list
  // before use.
  if (!index || *index >= app.config.animations.size()) return std::nullopt;
  return app.config.animations[*index].fps;
}

}  // namespace tallowick
