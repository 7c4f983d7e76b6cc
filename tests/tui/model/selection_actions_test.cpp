/*
 * Drives edits to the selected glyph, frame, animation or composition and checks that the manifest
 * on disk, the app state in memory and the status line agree afterwards. A test selects a row,
 * calls an action or sends a key, then reads the manifest again and compares. Threshold, invert
 * and frame rate edits report a failed write in the status line, while composition edits return it
 * to the caller. Memory changes only after the writes succeed, which the tests with a file size
 * limit pin down. Edits sent as keys also pick up manifest changes made elsewhere first.
 */
#include "tui/model/selection_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "project/manifest_edits.h"
#include "support/file_size_limit.h"
#include "support/result_matchers.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "term/event.h"
#include "tui/glyph_entry_fixtures.h"  // readable rows
#include "tui/glyphs/keys.h"
#include "tui/glyphs_page_fixtures.h"
#include "tui/model/glyphs.h"
#include "tui/model/load.h"
#include "tui/session/frame.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::GlyphsProject;

// ---- Threshold and invert edits --------------------------------------------------

struct EditCase {
  const char* name;
  std::function<void(GlyphsProject&)> select;
  std::function<void(TuiApp&)> edit;
  std::string status;
  std::map<std::string, uint8_t> thresholds;  // the manifest's overrides afterwards
  // A complete map, like the thresholds: a key that is not listed must be absent from the
  // manifest.
  std::map<std::string, bool> inverts;
  // Keys whose entries must show (threshold, override flag, invert) afterwards.
  std::map<std::string, std::tuple<uint8_t, bool, bool>> entries;
};

TEST(SelectionEdits, WriteTheManifestAndMirrorIntoMemory) {
  // What the fixture's manifest starts with. Cases that expect it back are those that must leave
  // the stored thresholds alone.
  const std::map<std::string, uint8_t> base = {{"b.png", 80}};
  // The row decides the keys: a glyph or frame gives its own source, the animation walk gives both
  // its frames, and a tile gives none. The base threshold is 128, so saving 128 for b.png erases
  // its 80 instead of storing a value equal to the base. A step starts from the effective value:
  // walk_02.png has no override, so one step up stores 128 + 1 = 129.
  const std::vector<EditCase> cases = {
      {"threshold on a glyph",
       [](GlyphsProject& p) { p.select_glyph("a.png"); },
       [](TuiApp& app) { save_threshold_override(app, 90); },
       "saved threshold override: 90",
       {{"a.png", 90}, {"b.png", 80}},
       {},
       {{"a.png", {90, true, false}}}},
      {"the base threshold removes the override",
       [](GlyphsProject& p) { p.select_glyph("b.png"); },
       [](TuiApp& app) { save_threshold_override(app, 128); },
       "cleared threshold override(s): now using base threshold 128",
       {},
       {},
       {{"b.png", {128, false, false}}}},
      {"threshold on an animation reaches every frame",
       [](GlyphsProject& p) { p.select_animation("walk"); },
       [](TuiApp& app) { save_threshold_override(app, 70); },
       "saved threshold override: 70",
       {{"b.png", 80}, {"walk_01.png", 70}, {"walk_02.png", 70}},
       {},
       {{"walk_01.png", {70, true, false}}, {"walk_02.png", {70, true, false}}}},
      {"threshold on a grid frame goes to its source",
       [](GlyphsProject& p) { p.select_frame("spin.png"); },
       [](TuiApp& app) { save_threshold_override(app, 3); },
       "saved threshold override: 3",
       {{"b.png", 80}, {"spin.png", 3}},
       {},
       {{"spin.png", {3, true, false}}}},
      {"threshold on a composition",
       [](GlyphsProject& p) { p.select_composition("grid.png"); },
       [](TuiApp& app) { save_threshold_override(app, 200); },
       "saved threshold override: 200",
       {{"b.png", 80}, {"grid.png", 200}},
       {},
       {{"grid.png", {200, true, false}}}},
      {"a tile has no targets",
       [](GlyphsProject& p) { p.select_tile("grid.png", 1, 1); },
       [](TuiApp& app) { save_threshold_override(app, 5); },
       "no glyph selected",
       base,
       {},
       {{"grid.png", {128, false, false}}}},
      {"invert on a tile",
       [](GlyphsProject& p) { p.select_tile("grid.png", 0, 1); },
       [](TuiApp& app) { save_invert_override(app); },
       "no glyph selected",
       base,
       {},
       {}},
      {"remove an override",
       [](GlyphsProject& p) { p.select_glyph("b.png"); },
       [](TuiApp& app) { remove_threshold_override(app); },
       "removed threshold override(s): now using base threshold 128",
       {},
       {},
       {{"b.png", {128, false, false}}}},
      {"remove where there is none still succeeds",
       [](GlyphsProject& p) { p.select_glyph("a.png"); },
       [](TuiApp& app) { remove_threshold_override(app); },
       "removed threshold override(s): now using base threshold 128",
       base,
       {},
       {{"a.png", {128, false, false}}}},
      {"invert switched on for an animation",
       [](GlyphsProject& p) { p.select_animation("walk"); },
       [](TuiApp& app) { save_invert_override(app); },
       "saved invert override: on",
       base,
       {{"walk_01.png", true}, {"walk_02.png", true}},
       {{"walk_01.png", {128, false, true}}, {"walk_02.png", {128, false, true}}}},
      {"step up from the frame's own glyph",
       [](GlyphsProject& p) { p.select_frame("walk_02.png"); },
       [](TuiApp& app) { adjust_selection_threshold(app, 1); },
       "saved threshold override: 129",
       {{"b.png", 80}, {"walk_02.png", 129}},
       {},
       {{"walk_02.png", {129, true, false}}}},
      {"step down on a tile reaches nothing",
       [](GlyphsProject& p) { p.select_tile("grid.png", 1, 0); },
       [](TuiApp& app) { adjust_selection_threshold(app, -1); },
       "no glyph selected",
       base,
       {},
       {}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    c.select(p);
    c.edit(p.app);
    EXPECT_EQ(p.app.status, c.status);
    Manifest expected = p.on_disk();
    expected.threshold_overrides = c.thresholds;
    expected.invert_overrides = c.inverts;
    EXPECT_EQ(p.on_disk(), expected);
    // The config in memory must hold the same maps as the file, or the page would show values that
    // are not stored.
    EXPECT_EQ(p.app.config.threshold_overrides, c.thresholds);
    EXPECT_EQ(p.app.config.invert_overrides, c.inverts);
    for (const auto& [key, values] : c.entries) {
      SCOPED_TRACE(key);
      // Every glyph of the source (each tile of a grid) carries the values.
      for (const GlyphEntry& entry : p.app.glyph_entries) {
        if (entry.source_key != key) continue;
        EXPECT_EQ(entry.threshold, std::get<0>(values));
        EXPECT_EQ(entry.has_threshold_override, std::get<1>(values));
        EXPECT_EQ(entry.invert, std::get<2>(values));
        // No case here has an inverted base, so the effective value and the override flag agree.
        EXPECT_EQ(entry.invert_override, std::get<2>(values));
      }
    }
  }
}

// Compares the whole file byte for byte, so a change in key order, blank lines or indentation
// fails here. An array of two frames is spread over several lines, while an array of one stays on
// a single line.
TEST(SelectionEdits, ManifestTextAfterAnEditIsThePrettyForm) {
  GlyphsProject p;
  p.select_animation("walk");
  save_invert_override(p.app);
  const std::string text = testing::read_file(p.manifest);
  // The id is taken from the loaded project and spliced between two raw strings, so the test does
  // not depend on its value.
  const std::string id = p.app.config.project_id;
  EXPECT_EQ(text, R"(input_dir = "images"
out_dir = "build"
font_name = "Keys"
glyph_size = 16
threshold = 128
codepoint_start = "U+F0000"
project_id = ")" + id +
                      R"("

[threshold_overrides]
"b.png" = 80

[invert_overrides]
"walk_01.png" = true
"walk_02.png" = true

[compositions."grid.png"]
rows = 2
cols = 2

[compositions."spin.png"]
rows = 2
cols = 2

[[animations]]
name = "walk"
type = "standard"
fps = 8
frames = [
    "walk_01.png",
    "walk_02.png",
]

[[animations]]
name = "spin"
type = "grid"
fps = 12
frames = ["spin.png"]
rows = 2
cols = 2
horizontal_bleed = "weak"
vertical_bleed = "off"
)");
}

TEST(SelectionEdits, InvertTogglesFromTheFirstTarget) {
  GlyphsProject p;
  // Puts the two frames in different states: walk_02.png on, walk_01.png still off.
  p.select_frame("walk_02.png");
  save_invert_override(p.app);
  ASSERT_EQ(p.app.status, "saved invert override: on");
  // walk_01 (the first target) is off, walk_02 on: all end up on.
  p.select_animation("walk");
  save_invert_override(p.app);
  EXPECT_EQ(p.app.status, "saved invert override: on");
  EXPECT_EQ(p.on_disk().invert_overrides,
            (std::map<std::string, bool>{{"walk_01.png", true}, {"walk_02.png", true}}));
  // The first target is now on, so this toggle goes to off and erases both keys; it does not store
  // false for them.
  save_invert_override(p.app);
  EXPECT_EQ(p.app.status, "cleared invert override(s): normal colors");
  EXPECT_TRUE(p.on_disk().invert_overrides.empty());
  EXPECT_FALSE(p.entry("walk_01.png").invert);
  EXPECT_FALSE(p.entry("walk_02.png").invert_override);
}

TEST(SelectionEdits, StepsStayInsideTheByte) {
  GlyphsProject p;
  p.select_glyph("a.png");
  save_threshold_override(p.app, 255);
  // A step clamps at the ends of the byte: 255 + 1 stays 255 and, below, 0 - 1 stays 0, where
  // plain uint8_t arithmetic would wrap to 0 and 255.
  adjust_selection_threshold(p.app, 1);
  EXPECT_EQ(p.app.status, "saved threshold override: 255");
  EXPECT_EQ(p.entry("a.png").threshold, 255);
  save_threshold_override(p.app, 0);
  adjust_selection_threshold(p.app, -1);
  EXPECT_EQ(p.app.status, "saved threshold override: 0");
  // 0 is stored as an override like other values and does not mean that there is none; at() throws
  // if the key is missing.
  EXPECT_EQ(p.on_disk().threshold_overrides.at("a.png"), 0);
  // An animation row has no glyph of its own: nothing happens.
  p.select_animation("walk");
  p.app.status = "kept";
  adjust_selection_threshold(p.app, 1);
  EXPECT_EQ(p.app.status, "kept");
}

TEST(SelectionEdits, WithoutAProjectTheEditsAskForOne) {
  testing::HermeticHome home;
  // No manifest is passed or written, so the app loads without a project and has no glyph or
  // animation to select.
  Result<TuiApp> loaded = load_app_state(home.work(), std::nullopt, {});
  ASSERT_OK(loaded);
  TuiApp& app = *loaded;
  const std::string tuning =
      "create a project in Home or relaunch with --manifest before tuning glyphs";
  const std::string composing =
      "create a project in Home or relaunch with --manifest before composing";
  struct Case {
    const char* name;
    std::function<void(TuiApp&)> edit;
    std::string status;
  };
  // The threshold and composition edits look for a project first, while invert and fps look for a
  // selection first; the differing texts pin that order. A refused composition edit still returns
  // OK and says why in the status.
  const std::vector<Case> cases = {
      {"save", [](TuiApp& a) { save_threshold_override(a, 10); }, tuning},
      {"step", [](TuiApp& a) { adjust_selection_threshold(a, 1); }, tuning},
      {"remove", [](TuiApp& a) { remove_threshold_override(a); }, tuning},
      // Nothing is selected, and that is told first.
      {"invert", [](TuiApp& a) { save_invert_override(a); }, "no glyph selected"},
      {"create", [](TuiApp& a) { ASSERT_OK(create_composition(a)); }, composing},
      {"remove composition", [](TuiApp& a) { ASSERT_OK(remove_composition(a)); }, composing},
      {"fps", [](TuiApp& a) { update_animation_fps(a, 3); }, "no animation selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that a case cannot pass on the text left by the one before.
    app.status.reset();
    c.edit(app);
    EXPECT_EQ(app.status, c.status);
  }
  EXPECT_FALSE(fs::exists(app.manifest_path));
}

// A write that fails part way: the first key is saved, the second cannot be,
// and nothing in memory moves.
TEST(SelectionEdits, AFailurePartWayLeavesMemoryUnchanged) {
  struct Case {
    const char* name;
    std::function<void(TuiApp&)> edit;
    // Applies to a copy of the manifest what the edit saves before it fails.
    std::function<void(Manifest&)> first_key_written;
    std::string status_prefix;
  };
  const std::vector<Case> cases = {
      {"threshold", [](TuiApp& app) { save_threshold_override(app, 70); },
       [](Manifest& m) { m.threshold_overrides["walk_01.png"] = 70; },
       "failed to save override for walk_02.png: "},
      {"invert", [](TuiApp& app) { save_invert_override(app); },
       [](Manifest& m) { m.invert_overrides["walk_01.png"] = true; },
       "failed to save invert override for walk_02.png: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    p.select_animation("walk");
    const TuiApp& app = p.app;
    const std::vector<GlyphEntry> entries = app.glyph_entries;
    const ProjectConfig config = app.config;
    // Read before the edit, then given the first key: this is the state the file should be left
    // in.
    Manifest after_first = p.on_disk();
    c.first_key_written(after_first);
    // Serialised for its exact size and text. With walk selected there are two keys, saved one by
    // one: the file with walk_01.png just fits the limit, and the line for walk_02.png goes past
    // it.
    const Result<std::string> first_text = serialize_manifest(after_first);
    ASSERT_OK(first_text);
    {
      // Room for the first save only: the second one grows the file again.
      testing::FileSizeLimit limit(first_text->size());
      c.edit(p.app);
    }
    EXPECT_EQ(app.status, c.status_prefix + "failed to write " + p.manifest.string());
    // The first save is not rolled back: the file holds walk_01.png while the entries and config
    // in memory hold neither key.
    EXPECT_EQ(testing::read_file(p.manifest), *first_text);
    EXPECT_EQ(app.glyph_entries, entries);
    EXPECT_EQ(app.config, config);
  }
}

TEST(SelectionEdits, AnUnwritableManifestChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(GlyphsProject&)> select;
    std::function<void(TuiApp&)> edit;
    std::string status_prefix;
  };
  const std::vector<Case> cases = {
      {"remove", [](GlyphsProject& p) { p.select_glyph("b.png"); },
       [](TuiApp& app) { remove_threshold_override(app); },
       "failed to remove override for b.png: "},
      {"fps", [](GlyphsProject& p) { p.select_frame("walk_01.png"); },
       [](TuiApp& app) { update_animation_fps(app, 12); }, "failed to update fps for `walk`: "},
      {"threshold", [](GlyphsProject& p) { p.select_composition("grid.png"); },
       [](TuiApp& app) { save_threshold_override(app, 1); },
       "failed to save override for grid.png: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    c.select(p);
    const std::string before = testing::read_file(p.manifest);
    // Copies, not references: they have to keep the state from before the edit.
    const std::vector<GlyphEntry> entries = p.app.glyph_entries;
    const ProjectConfig config = p.app.config;
    {
      // One byte is less than the manifest needs, so the first write already fails. The old text
      // must survive, which rules out truncating the file in place before writing.
      testing::FileSizeLimit limit(1);
      c.edit(p.app);
    }
    EXPECT_EQ(p.app.status, c.status_prefix + "failed to write " + p.manifest.string());
    EXPECT_EQ(testing::read_file(p.manifest), before);
    EXPECT_EQ(p.app.glyph_entries, entries);
    EXPECT_EQ(p.app.config, config);
  }
}

// ---- Frame rate ------------------------------------------------------------------------

TEST(SelectionEdits, FrameRateIsStoredForTheSelectedAnimation) {
  struct Case {
    const char* name;
    std::function<void(GlyphsProject&)> select;
    uint8_t fps;
    std::string status;
    uint8_t walk_fps;  // afterwards, on disk and in memory
    uint8_t spin_fps;
  };
  // The fixture has walk at 8 and spin at 12, so a case shows which of the two moved. A frame row
  // stands for its animation. A rate of 0 is raised to 1, and the status reports the stored
  // number, not the requested one. A glyph row belongs to no animation and leaves both rates
  // alone.
  const std::vector<Case> cases = {
      {"animation row", [](GlyphsProject& p) { p.select_animation("walk"); }, 20,
       "updated animation `walk` fps -> 20", 20, 12},
      {"frame row", [](GlyphsProject& p) { p.select_frame("spin.png"); }, 30,
       "updated animation `spin` fps -> 30", 8, 30},
      {"0 is stored as 1", [](GlyphsProject& p) { p.select_animation("spin"); }, 0,
       "updated animation `spin` fps -> 1", 8, 1},
      {"glyph row", [](GlyphsProject& p) { p.select_glyph("a.png"); }, 5, "no animation selected",
       8, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    c.select(p);
    update_animation_fps(p.app, c.fps);
    EXPECT_EQ(p.app.status, c.status);
    Manifest expected = p.on_disk();
    expected.animations[0].fps = c.walk_fps;
    expected.animations[1].fps = c.spin_fps;
    EXPECT_EQ(p.on_disk(), expected);
    EXPECT_EQ(p.app.config.animations[0].fps, c.walk_fps);
    EXPECT_EQ(p.app.config.animations[1].fps, c.spin_fps);
  }
}

TEST(SelectionEdits, FrameRateOfAnAnimationRenamedOnDiskIsRefused) {
  GlyphsProject p;
  Manifest renamed = p.on_disk();
  renamed.animations[0].name = "run";
  // The name changes on disk after the app was loaded, so memory still has walk and its row can be
  // selected; the action looks the name up in the file and fails there.
  ASSERT_OK(save_manifest(p.manifest, renamed));
  const std::string before = testing::read_file(p.manifest);
  p.select_animation("walk");
  update_animation_fps(p.app, 20);
  EXPECT_EQ(p.app.status, "animation not found: `walk`");
  EXPECT_EQ(testing::read_file(p.manifest), before);
  EXPECT_EQ(p.app.config.animations[0].fps, 8);
}

// ---- Compositions --------------------------------------------------------------------

TEST(SelectionEdits, CreateAndRemoveAComposition) {
  GlyphsProject p;
  p.select_glyph("a.png");
  // A composition edit that is refused also returns OK, so this check alone does not show that
  // something was created; the status and the manifest do.
  ASSERT_OK(create_composition(p.app));
  EXPECT_EQ(p.app.status,
            "created composition for a.png: 2x2 (edit [compositions] in tallowick.toml for custom "
            "sizes)");
  Manifest expected = p.on_disk();
  EXPECT_EQ(expected.compositions.at("a.png"),
            (CompositionDef{2, 2, BleedLevel::Weak, BleedLevel::Off}));
  EXPECT_EQ(expected.compositions.size(), 3u);
  EXPECT_TRUE(p.app.config.compositions.contains("a.png"));
  EXPECT_TRUE(p.app.expanded_compositions.contains("a.png"));
  // The new composition and its tiles are in the list.
  std::size_t tiles = 0;
  for (const GlyphRow& row : build_glyph_rows(p.app)) {
    if (const auto* t = std::get_if<GlyphRow::Tile>(&row.row); t && t->key == "a.png") ++tiles;
  }
  EXPECT_EQ(tiles, 8u);  // 2 rows of 4 emitted columns (the weak bleed doubles them)

  // A tile stands for its composition's source here, unlike in the threshold edits, where it
  // reaches nothing.
  p.select_tile("a.png", 1, 0);
  ASSERT_OK(create_composition(p.app));
  EXPECT_EQ(p.app.status, "composition already exists for a.png; press C to remove it first");

  ASSERT_OK(remove_composition(p.app));
  EXPECT_EQ(p.app.status, "removed composition for a.png");
  // The expectation is edited along with the file, so the later comparisons still cover the whole
  // manifest.
  expected.compositions.erase("a.png");
  EXPECT_EQ(p.on_disk(), expected);
  EXPECT_FALSE(p.app.config.compositions.contains("a.png"));
  EXPECT_FALSE(p.app.expanded_compositions.contains("a.png"));

  p.select_glyph("a.png");
  ASSERT_OK(remove_composition(p.app));
  EXPECT_EQ(p.app.status, "no composition configured for a.png");
  EXPECT_EQ(p.on_disk(), expected);

  // An animation row gives no single source to split, so both edits are refused.
  p.select_animation("walk");
  ASSERT_OK(create_composition(p.app));
  EXPECT_EQ(p.app.status, "no glyph selected");
  ASSERT_OK(remove_composition(p.app));
  EXPECT_EQ(p.app.status, "no glyph selected");
  EXPECT_EQ(p.on_disk(), expected);
}

TEST(SelectionEdits, CompositionWriteFailureIsReturned) {
  GlyphsProject p;
  p.select_glyph("a.png");
  const std::string before = testing::read_file(p.manifest);
  const ProjectConfig config = p.app.config;
  // The lambda ends the size limit as soon as the call returns but keeps its result, so the reads
  // below run without the limit.
  Status created = [&] {
    testing::FileSizeLimit limit(1);
    return create_composition(p.app);
  }();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "failed to write " + p.manifest.string());
  EXPECT_EQ(testing::read_file(p.manifest), before);
  EXPECT_EQ(p.app.config, config);
}

// ---- Manifest writers ----------------------------------------------------------------

TEST(ManifestWriters, EachChangesOneThing) {
  GlyphsProject p;
  // Read once before the first write and then changed step by step, so each comparison also shows
  // that the other settings were left as they were.
  Manifest expected = p.on_disk();

  ASSERT_OK(write_threshold_override(p.manifest, "new.png", true, 7));
  expected.threshold_overrides["new.png"] = 7;
  EXPECT_EQ(p.on_disk(), expected);
  // With the flag false the key is erased and the value 99 is not used.
  ASSERT_OK(write_threshold_override(p.manifest, "b.png", false, 99));
  expected.threshold_overrides.erase("b.png");
  EXPECT_EQ(p.on_disk(), expected);

  const CompositionDef three{3, 1, BleedLevel::Strong, BleedLevel::Weak};
  ASSERT_OK(write_composition(p.manifest, "grid.png", three));
  expected.compositions["grid.png"] = three;
  EXPECT_EQ(p.on_disk(), expected);
  // nullopt erases the composition; the animation that also uses spin.png stays.
  ASSERT_OK(write_composition(p.manifest, "spin.png", std::nullopt));
  expected.compositions.erase("spin.png");
  EXPECT_EQ(p.on_disk(), expected);
}

TEST(ManifestWriters, RemoveAnimationEntryRemovesEveryNamesake) {
  testing::HermeticHome home;
  const fs::path manifest = testing::write_tui_manifest(
      home.work() / "p", "Dup",
      "[[animations]]\nname = \"w\"\ntype = \"standard\"\nfps = 1\nframes = []\n\n"
      "[[animations]]\nname = \"x\"\ntype = \"standard\"\nfps = 2\nframes = []\n\n"
      "[[animations]]\nname = \"w\"\ntype = \"standard\"\nfps = 3\nframes = []\n");
  const std::string original = testing::read_file(manifest);
  // The time stamp shows a rewrite even when the bytes would come out the same.
  const fs::file_time_type stamp = fs::last_write_time(manifest);

  // Names match exactly, including case and trailing space. A name that is not found gives false,
  // which is not an error, and leaves the file unwritten.
  for (const char* absent : {"W", "w ", "y"}) {
    SCOPED_TRACE(absent);
    Result<bool> removed = remove_animation_entry(manifest, absent);
    ASSERT_OK(removed);
    EXPECT_FALSE(*removed);
  }
  EXPECT_EQ(testing::read_file(manifest), original);
  EXPECT_EQ(fs::last_write_time(manifest), stamp);

  Result<bool> removed = remove_animation_entry(manifest, "w");
  ASSERT_OK(removed);
  EXPECT_TRUE(*removed);
  Result<Manifest> after = load_manifest(manifest);
  ASSERT_OK(after);
  // Both entries named w are gone, the one before x and the one after it.
  ASSERT_EQ(after->animations.size(), 1u);
  EXPECT_EQ(after->animations[0].name, "x");

  // A missing manifest is an error, as distinct from false for a name that is absent.
  Result<bool> missing = remove_animation_entry(home.work() / "none" / "tallowick.toml", "w");
  ASSERT_FALSE(missing);
}

// ---- Edits made elsewhere ----------------------------------------------------------

// The session keeps the project it loaded; the manifest then changes under it
// (the command line's configure, another session's key), and a key on the
// Glyphs page must start from the value on disk, never write back the stale one.
TEST(SelectionEdits, AnEditMadeElsewhereIsTheStartOfTheNextKey) {
  // Writes to the file alone; p.app still holds the old values until its next key.
  auto configure = [](const fs::path& manifest, ManifestConfiguration::Glyph glyph) {
    ASSERT_OK(configure_project(manifest, ManifestConfiguration{std::move(glyph)}));
  };
  // Presses Up with the focus on one preview control. For a number Up adds one; for invert it
  // flips the setting.
  auto preview_key = [](TuiApp& app, PreviewControl control) {
    app.glyphs_focus = GlyphsFocus::Preview;
    app.preview_control = control;
    ASSERT_OK(handle_glyph_key(app, term::key_press(term::KeyCode::of(term::Key::Up))));
  };
  struct Case {
    const char* name;
    std::function<void(GlyphsProject&)> select;
    std::function<void(GlyphsProject&)> elsewhere;
    std::function<void(TuiApp&)> keys;
    std::string status;
    std::function<void(Manifest&)> expected;  // from the manifest as loaded
  };
  // The numbers tell fresh from stale. a.png starts at the base 128: after 99 is set elsewhere, +
  // gives 100, where the stale value would give 129. b.png starts at 80: Up gives 99 + 1 = 100 and
  // PageUp 99 + 10 = 109, not 81 or 90. The frame rate goes from 20 to 21, not from 8 to 9. For
  // invert, the stale off would have been switched on. In the last case the rename is the one
  // change left in the file.
  const std::vector<Case> cases = {
      {"configure glyph --threshold 99, then +",
       [](GlyphsProject& p) { p.select_glyph("a.png"); },
       [&](GlyphsProject& p) { configure(p.manifest, {"a.png", {.threshold = 99, .clear_threshold = false, .invert = std::nullopt}}); },
       [](TuiApp& app) { ASSERT_OK(handle_glyph_key(app, term::char_press(U'+'))); },
       "saved threshold override: 100",
       [](Manifest& m) { m.threshold_overrides["a.png"] = 100; }},
      {"another session's two +, then + here",
       [](GlyphsProject& p) { p.select_glyph("a.png"); },
       [](GlyphsProject& p) {
         // A second app on the same manifest, independent of p.app. Its two presses store 128 + 1
         // + 1 = 130, so the key pressed afterwards in p.app has to give 131.
         Result<TuiApp> other = load_app_state(p.home.work(), p.manifest, {});
         ASSERT_OK(other);
         const std::vector<GlyphRow> rows = build_glyph_rows(*other);
         for (std::size_t i = 0; i < rows.size(); ++i) {
           const auto* g = std::get_if<GlyphRow::Glyph>(&rows[i].row);
           // A glyph row holds an index into glyph_entries, and the source key is found there; for
           // rows of other kinds get_if gives null and they are passed over.
           if (g && other->glyph_entries[g->entry].source_key == "a.png") other->selected_row = i;
         }
         ASSERT_OK(handle_glyph_key(*other, term::char_press(U'+')));
         ASSERT_OK(handle_glyph_key(*other, term::char_press(U'+')));
         ASSERT_EQ(other->status, "saved threshold override: 130");
       },
       [](TuiApp& app) { ASSERT_OK(handle_glyph_key(app, term::char_press(U'+'))); },
       "saved threshold override: 131",
       [](Manifest& m) { m.threshold_overrides["a.png"] = 131; }},
      {"configure glyph --threshold 99, then Up on the threshold control",
       [](GlyphsProject& p) { p.select_glyph("b.png"); },
       [&](GlyphsProject& p) { configure(p.manifest, {"b.png", {.threshold = 99, .clear_threshold = false, .invert = std::nullopt}}); },
       [&](TuiApp& app) { preview_key(app, PreviewControl::Threshold); },
       "saved threshold override: 100",
       [](Manifest& m) { m.threshold_overrides["b.png"] = 100; }},
      {"configure glyph --threshold 99, then PageUp",
       [](GlyphsProject& p) { p.select_glyph("b.png"); },
       [&](GlyphsProject& p) { configure(p.manifest, {"b.png", {.threshold = 99, .clear_threshold = false, .invert = std::nullopt}}); },
       [](TuiApp& app) {
         ASSERT_OK(handle_glyph_key(app, term::key_press(term::KeyCode::of(term::Key::PageUp))));
       },
       "saved threshold override: 109",
       [](Manifest& m) { m.threshold_overrides["b.png"] = 109; }},
      {"configure glyph --invert, then the invert control turns it off",
       [](GlyphsProject& p) { p.select_glyph("a.png"); },
       [&](GlyphsProject& p) { configure(p.manifest, {"a.png", {.threshold = std::nullopt, .clear_threshold = false, .invert = true}}); },
       [&](TuiApp& app) { preview_key(app, PreviewControl::Invert); },
       "cleared invert override(s): normal colors",
       [](Manifest&) {}},
      {"a grid made elsewhere, then c",
       [](GlyphsProject& p) { p.select_glyph("a.png"); },
       [](GlyphsProject& p) {
         // 3x3 differs from the 2x2 that c creates, so an overwrite would show in the manifest.
         ASSERT_OK(write_composition(p.manifest, "a.png",
                                     CompositionDef{3, 3, BleedLevel::Off, BleedLevel::Off}));
       },
       [](TuiApp& app) { ASSERT_OK(handle_glyph_key(app, term::char_press(U'c'))); },
       "composition already exists for a.png; press C to remove it first",
       [](Manifest& m) {
         m.compositions["a.png"] = CompositionDef{3, 3, BleedLevel::Off, BleedLevel::Off};
       }},
      {"a frame rate set elsewhere, then Up on the fps control",
       [](GlyphsProject& p) { p.select_animation("walk"); },
       [](GlyphsProject& p) {
         Manifest m = p.on_disk();
         m.animations[0].fps = 20;
         ASSERT_OK(save_manifest(p.manifest, m));
       },
       [&](TuiApp& app) { preview_key(app, PreviewControl::Fps); },
       "updated animation `walk` fps -> 21",
       [](Manifest& m) { m.animations[0].fps = 21; }},
      {"an animation renamed elsewhere, then Up on the fps control",
       [](GlyphsProject& p) { p.select_animation("walk"); },
       [](GlyphsProject& p) {
         // The selected row still means walk, which the file no longer has; matching by position
         // would change run instead.
         Manifest m = p.on_disk();
         m.animations[0].name = "run";
         ASSERT_OK(save_manifest(p.manifest, m));
       },
       [&](TuiApp& app) { preview_key(app, PreviewControl::Fps); },
       "animation not found: `walk`",
       [](Manifest& m) { m.animations[0].name = "run"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    c.select(p);
    // Taken before the change made elsewhere: c.expected then has to describe both changes
    // together, and a lost one shows up.
    Manifest expected = p.on_disk();
    c.elsewhere(p);
    c.keys(p.app);
    EXPECT_EQ(p.app.status, c.status);
    c.expected(expected);
    // The id is copied from the file, which leaves it out of the comparison.
    expected.project_id = p.on_disk().project_id;
    EXPECT_EQ(p.on_disk(), expected);
    // The page holds what is on disk now: the same keys loaded afresh agree.
    Result<TuiApp> fresh = load_app_state(p.home.work(), p.manifest, {});
    ASSERT_OK(fresh);
    // Config and entries must equal those of a newly loaded app, so whatever was changed
    // elsewhere, not just the edited value, has reached memory.
    EXPECT_EQ(p.app.config, fresh->config);
    EXPECT_EQ(p.app.glyph_entries, fresh->glyph_entries);
  }
}

// The page a user looks at after the key: the value from the command line's
// edit plus one, on the Glyphs page.
TEST(SelectionEdits, ThePageShowsTheValueStartedFromTheEditMadeElsewhere) {
  GlyphsProject p;
  p.select_glyph("a.png");
  ManifestConfiguration::Glyph glyph{"a.png", {.threshold = 99, .clear_threshold = false, .invert = std::nullopt}};
  ASSERT_OK(configure_project(p.manifest, ManifestConfiguration{glyph}));
  ASSERT_OK(handle_glyph_key(p.app, term::char_press(U'+')));
  // The page is drawn into a buffer in memory, with no terminal involved; its size leaves room for
  // both the threshold line and the status.
  term::Buffer buffer(term::Rect{0, 0, 96, 40});
  term::Frame frame(buffer);
  draw_frame(frame, p.app);
  const std::string screen = testing::screen_dump(buffer);
  EXPECT_NE(screen.find("Threshold: 100 (overridden)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("saved threshold override: 100"), std::string::npos) << screen;
  EXPECT_EQ(p.entry("a.png").threshold, 100);
  // A second key starts from the session's own write: no reload, one more.
  ASSERT_OK(handle_glyph_key(p.app, term::char_press(U'+')));
  EXPECT_EQ(p.app.status, "saved threshold override: 101");
  EXPECT_EQ(p.on_disk().threshold_overrides.at("a.png"), 101);
}

}  // namespace
}  // namespace tallowick
