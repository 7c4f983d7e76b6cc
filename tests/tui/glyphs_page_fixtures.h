// A project on disk for the Glyphs page's key and edit tests, loaded the way a
// session loads it: plain glyphs, a 2x2 grid composition, a standard and a
// grid animation, and one threshold override.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "project/manifest.h"
#include "support/temp_home.h"
#include "tui/app/app.h"
#include "tui/model/glyphs.h"
#include "tui/model/load.h"
#include "tui/state_fixtures.h"

namespace tallowick::testing {

// Base threshold 128; "b.png" has the override 80. After the load every
// animation and composition is open, so the list reads:
//   walk (standard, 8 fps): walk_01.png, walk_02.png
//   spin (grid 2x2, 12 fps): spin.png
//   a.png, b.png, grid.png (2x2) with its four tiles
inline constexpr const char* kGlyphsProjectTail = R"([threshold_overrides]
"b.png" = 80

[compositions."grid.png"]
rows = 2
cols = 2
horizontal_bleed = "weak"
vertical_bleed = "off"

[compositions."spin.png"]
rows = 2
cols = 2
horizontal_bleed = "weak"
vertical_bleed = "off"

[[animations]]
name = "walk"
type = "standard"
fps = 8
frames = ["walk_01.png", "walk_02.png"]

[[animations]]
name = "spin"
type = "grid"
fps = 12
frames = ["spin.png"]
rows = 2
cols = 2
horizontal_bleed = "weak"
vertical_bleed = "off"
)";

class GlyphsProject {
 public:
  explicit GlyphsProject(const std::string& tail = kGlyphsProjectTail) {
    manifest = write_tui_manifest(root, "Keys", tail);
    int variant = 0;
    for (const char* name :
         {"a.png", "b.png", "grid.png", "walk_01.png", "walk_02.png", "spin.png"}) {
      write_tui_image(root / "images" / name, variant++);
    }
    Result<TuiApp> loaded = load_app_state(home.work(), manifest, {});
    if (!loaded) {
      ADD_FAILURE() << loaded.error().full_text();
      return;
    }
    app = std::move(*loaded);
    app.view = View::Glyphs;
    app.tab_cursor = View::Glyphs;
    app.glyphs_focus = GlyphsFocus::List;
    app.status.reset();
  }

  // The manifest as it is on disk now.
  Manifest on_disk() const {
    Result<Manifest> m = load_manifest(manifest);
    if (!m) ADD_FAILURE() << m.error().full_text();
    return m ? *m : Manifest{};
  }

  // Selects the first row for which `match` holds; fails the test when none does.
  void select(const std::function<bool(const GlyphRow&)>& match) {
    const std::vector<GlyphRow> rows = build_glyph_rows(app);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (match(rows[i])) {
        app.selected_row = i;
        return;
      }
    }
    ADD_FAILURE() << "no such row";
  }
  void select_animation(const std::string& name) {
    select([&](const GlyphRow& row) {
      const auto* a = std::get_if<GlyphRow::Animation>(&row.row);
      return a && app.config.animations[a->animation].name == name;
    });
  }
  void select_frame(const std::string& key) {
    select([&](const GlyphRow& row) {
      const auto* f = std::get_if<GlyphRow::Frame>(&row.row);
      return f && f->key == key;
    });
  }
  void select_glyph(const std::string& key) {
    select([&](const GlyphRow& row) {
      const auto* g = std::get_if<GlyphRow::Glyph>(&row.row);
      return g && app.glyph_entries[g->entry].source_key == key;
    });
  }
  void select_composition(const std::string& key) {
    select([&](const GlyphRow& row) {
      const auto* c = std::get_if<GlyphRow::Composition>(&row.row);
      return c && c->key == key;
    });
  }
  void select_tile(const std::string& key, uint64_t r, uint64_t c) {
    select([&](const GlyphRow& row) {
      const auto* t = std::get_if<GlyphRow::Tile>(&row.row);
      return t && t->key == key && t->row == r && t->col == c;
    });
  }

  // The first entry of `key`'s glyphs.
  const GlyphEntry& entry(const std::string& key) const {
    const GlyphEntry* found = find_glyph_entry_by_source_key(app.glyph_entries, key);
    if (found == nullptr) ADD_FAILURE() << "no entry for " << key;
    static const GlyphEntry none;
    return found != nullptr ? *found : none;
  }

  HermeticHome home;
  std::filesystem::path root = home.work() / "proj";
  std::filesystem::path manifest;
  TuiApp app;
};

}  // namespace tallowick::testing
