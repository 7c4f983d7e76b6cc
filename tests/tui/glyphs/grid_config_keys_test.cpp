/*
 * Exercises the key handling of the grid configuration pop-up, from single edits of a draft to the
 * composition that Create writes into the manifest. The handler gets the app and a separate copy
 * of the draft: editing keys change the copy, while cancel and Create act on the app. The first
 * tests therefore compare both sides after the keys. The Create tests use a project on disk,
 * because Create writes the manifest and then reloads, and either step can fail on its own. The
 * last test types through the general key dispatch, which stores the copy back into the app.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "project/manifest.h"
#include "support/result_matchers.h"
#include "support/screen_text.h"
#include "tui/glyphs/config_keys.h"
#include "tui/model/load.h"
#include "tui/session/frame.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::char_press;
using term::Key;
using term::key_press;
using term::KeyCode;
using term::KeyEvent;
using testing::write_file;
using testing::write_tui_image;
using testing::write_tui_manifest;

// One more step up from here would wrap around to 0, which is below the lowest count the pop-up
// allows.
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

KeyEvent press(Key key) { return key_press(KeyCode::of(key)); }

// The defaults are the values of a freshly opened pop-up: 2x2, left/right Weak, top/bottom Off. A
// case names only what differs, so draft_at(rows, 3) is that state with one row more.
GridConfigDraft draft_at(GridKnob knob, uint32_t rows = 2, uint32_t cols = 2,
                         BleedLevel horizontal = BleedLevel::Weak,
                         BleedLevel vertical = BleedLevel::Off) {
  // The source key is the same in these drafts, so comparing whole drafts also shows that no key
  // press alters it.
  return GridConfigDraft{"sub/cat.png", rows, cols, horizontal, vertical, knob};
}

// Every key but Create and cancel only edits the caller's copy.
TEST(GridConfigKeys, EditTheDraftByKnob) {
  struct Case {
    std::string name;
    GridConfigDraft start;
    // Pressed in order on one draft, so a later key sees what an earlier one left. The cases about
    // a second or third digit depend on that.
    std::vector<KeyEvent> keys;
    GridConfigDraft expected;
  };
  // This is also the order of the focus: Rows, Cols, left/right bleed, top/bottom bleed, Create.
  // Four Rights from Rows therefore end exactly on Create.
  const GridKnob rows = GridKnob::Rows;
  const GridKnob cols = GridKnob::Cols;
  const GridKnob left_right = GridKnob::HorizontalBleed;
  const GridKnob top_bottom = GridKnob::VerticalBleed;
  const GridKnob create = GridKnob::Create;
  // The levels form a ring in the order Off, Weak, Strong: one step up from Strong is Off, and one
  // step down from Off is Strong. Backspace does not step through the ring but sets Weak, also on
  // the top/bottom bleed, whose fresh value is Off.
  const BleedLevel off = BleedLevel::Off;
  const BleedLevel weak = BleedLevel::Weak;
  const BleedLevel strong = BleedLevel::Strong;
  // A digit is appended while the count has one digit: 9 then 9 is 9 * 10 + 9 = 99, and 2 then 0
  // is 20. From two digits on, the typed digit replaces the count: 12 then 3 is 3, and 100 then 0
  // is 0, raised to 1. On a bleed a digit picks the level directly, with 2 and 9 both giving
  // Strong.
  const std::vector<Case> cases = {
      // Focus moves along the five knobs and never wraps.
      {"Right walks to Create",
       draft_at(rows),
       {press(Key::Right), press(Key::Right), press(Key::Right), press(Key::Right)},
       draft_at(create)},
      {"Right on Create stays", draft_at(create), {press(Key::Right)}, draft_at(create)},
      {"Left on Rows stays", draft_at(rows), {press(Key::Left)}, draft_at(rows)},
      {"Left from Create", draft_at(create), {press(Key::Left)}, draft_at(top_bottom)},
      {"l and h move too",
       draft_at(cols),
       {char_press('l'), char_press('l'), char_press('h')},
       draft_at(left_right)},
      // Counts: arrows without an upper limit, never below 1.
      {"Up raises rows", draft_at(rows), {press(Key::Up)}, draft_at(rows, 3)},
      {"k raises cols", draft_at(cols), {char_press('k')}, draft_at(cols, 2, 3)},
      {"Up at the 32-bit maximum stays",
       draft_at(rows, kMax),
       {press(Key::Up)},
       draft_at(rows, kMax)},
      {"Down on rows 1 stays 1", draft_at(rows, 1), {press(Key::Down)}, draft_at(rows, 1)},
      {"j lowers cols", draft_at(cols, 2, 5), {char_press('j')}, draft_at(cols, 2, 4)},
      {"Down on a count of 0 gives 1", draft_at(rows, 0), {press(Key::Down)}, draft_at(rows, 1)},
      // Digits build at most two digits; a result of 0 becomes 1.
      {"9 on rows 9 gives 99", draft_at(rows, 9), {char_press('9')}, draft_at(rows, 99)},
      {"then 1 starts again",
       draft_at(rows, 9),
       {char_press('9'), char_press('1')},
       draft_at(rows, 1)},
      {"12 then 3 gives 3", draft_at(cols, 2, 12), {char_press('3')}, draft_at(cols, 2, 3)},
      {"0 on a fresh pop-up gives 20", draft_at(rows), {char_press('0')}, draft_at(rows, 20)},
      {"0 on rows 1 gives 10", draft_at(rows, 1), {char_press('0')}, draft_at(rows, 10)},
      {"0 on rows 100 gives 1", draft_at(rows, 100), {char_press('0')}, draft_at(rows, 1)},
      {"digits on cols", draft_at(cols, 2, 1), {char_press('4')}, draft_at(cols, 2, 14)},
      {"a third digit on cols starts again",
       draft_at(cols, 2, 1),
       {char_press('4'), char_press('2')},
       draft_at(cols, 2, 2)},
      {"digits on Create do nothing", draft_at(create), {char_press('7')}, draft_at(create)},
      // Backspace divides by ten and never leaves a 0 behind.
      {"Backspace on rows 7 gives 1",
       draft_at(rows, 7),
       {press(Key::Backspace)},
       draft_at(rows, 1)},
      {"Backspace on rows 45 gives 4",
       draft_at(rows, 45),
       {press(Key::Backspace)},
       draft_at(rows, 4)},
      {"Backspace on cols 3 gives 1",
       draft_at(cols, 2, 3),
       {press(Key::Backspace)},
       draft_at(cols, 2, 1)},
      {"Backspace on the top/bottom bleed gives Weak",
       draft_at(top_bottom, 2, 2, weak, strong),
       {press(Key::Backspace)},
       draft_at(top_bottom, 2, 2, weak, weak)},
      {"Backspace on any knob raises a count of 0",
       draft_at(left_right, 0, 0, strong, off),
       {press(Key::Backspace)},
       draft_at(left_right, 1, 1, weak, off)},
      {"Backspace on Create only raises a 0",
       draft_at(create, 0, 5),
       {press(Key::Backspace)},
       draft_at(create, 1, 5)},
      // Bleeds: cycle forward and back, Space forward, digits pick a level.
      {"Up cycles forward",
       draft_at(left_right, 2, 2, off),
       {press(Key::Up)},
       draft_at(left_right, 2, 2, weak)},
      {"Up from Strong gives Off",
       draft_at(left_right, 2, 2, strong),
       {press(Key::Up)},
       draft_at(left_right, 2, 2, off)},
      {"Down from Off gives Strong",
       draft_at(top_bottom, 2, 2, weak, off),
       {press(Key::Down)},
       draft_at(top_bottom, 2, 2, weak, strong)},
      {"Down from Weak gives Off",
       draft_at(top_bottom, 2, 2, weak, weak),
       {char_press('j')},
       draft_at(top_bottom, 2, 2, weak, off)},
      {"Space cycles forward",
       draft_at(top_bottom, 2, 2, weak, weak),
       {char_press(' ')},
       draft_at(top_bottom, 2, 2, weak, strong)},
      {"Space on a count does nothing", draft_at(rows), {char_press(' ')}, draft_at(rows)},
      {"0 gives Off",
       draft_at(left_right, 2, 2, strong),
       {char_press('0')},
       draft_at(left_right, 2, 2, off)},
      {"1 gives Weak",
       draft_at(left_right, 2, 2, off),
       {char_press('1')},
       draft_at(left_right, 2, 2, weak)},
      {"2 gives Strong",
       draft_at(top_bottom),
       {char_press('2')},
       draft_at(top_bottom, 2, 2, weak, strong)},
      {"9 gives Strong",
       draft_at(top_bottom),
       {char_press('9')},
       draft_at(top_bottom, 2, 2, weak, strong)},
      // Keys of no meaning here.
      {"Enter on Rows does nothing", draft_at(rows), {press(Key::Enter)}, draft_at(rows)},
      {"Enter on a bleed does nothing",
       draft_at(left_right),
       {press(Key::Enter)},
       draft_at(left_right)},
      {"other keys do nothing",
       draft_at(cols),
       {char_press('x'), press(Key::Tab), press(Key::Home), char_press('+')},
       draft_at(cols)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    // The app and the copy start out equal, so an edit that went to the app instead of the copy
    // shows up as a difference from the start.
    app.grid_config = c.start;
    // A text set beforehand shows that editing is silent: a key that cleared or replaced the
    // status would fail the last check.
    app.status = "before";
    GridConfigDraft draft = c.start;
    for (const KeyEvent& key : c.keys) EXPECT_OK(handle_grid_config_key(app, draft, key));
    EXPECT_EQ(draft, c.expected);
    EXPECT_EQ(app.grid_config, c.start) << "the caller stores the copy back";
    EXPECT_EQ(app.status, "before");
  }
}

// Cancel leaves the copy aside and clears app.grid_config. The pop-up is open exactly as long as
// that optional holds a draft, so clearing it closes the pop-up and drops the edits.
TEST(GridConfigKeys, EscAndQCancel) {
  for (const KeyEvent& key : {press(Key::Esc), char_press('q')}) {
    SCOPED_TRACE(term::describe(key));
    TuiApp app;
    app.grid_config = draft_at(GridKnob::Create, 4, 4);
    // This has to be a copy and not a reference into the optional, because the handler resets
    // app.grid_config while it still holds the draft.
    GridConfigDraft draft = *app.grid_config;
    EXPECT_OK(handle_grid_config_key(app, draft, key));
    EXPECT_EQ(app.grid_config, std::nullopt);
    EXPECT_EQ(app.status, "grid configuration canceled");
  }
}

// A project with two images, one in a subfolder, open as the UI holds it.
struct GridProject {
  // The members are initialized in the order they are declared, and each of the first three needs
  // the one before it: root is built from home, and the manifest is written below root. Moving
  // them around would read a member that does not exist yet.
  testing::HermeticHome home;
  fs::path root = home.work() / "demo";
  fs::path manifest = write_tui_manifest(root, "Demo");
  TuiApp app;

  GridProject() {
    // The images must be on disk before the load, which builds the app's glyph entries from them.
    write_tui_image(root / "images/a.png", 0);
    write_tui_image(root / "images/sub/cat.png", 1);
    Result<TuiApp> loaded = load_app_state(home.work(), manifest, {});
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failed load is only
    // recorded here. The check below keeps the code from moving a value out of a failed result,
    // and app then stays default-constructed.
    EXPECT_OK(loaded);
    if (loaded) app = std::move(*loaded);
  }
};

TEST(GridConfigKeys, CreateWritesTheCompositionAndReloads) {
  GridProject project;
  TuiApp& app = project.app;
  // Read before the key press, so the later comparison shows that the new table is appended and
  // the rest of the file is kept byte for byte.
  const std::string before = testing::read_file(project.manifest);
  app.grid_config =
      GridConfigDraft{"sub/cat.png", 3, 2, BleedLevel::Strong, BleedLevel::Off, GridKnob::Create};
  GridConfigDraft draft = *app.grid_config;
  ASSERT_OK(handle_grid_config_key(app, draft, press(Key::Enter)));

  EXPECT_EQ(app.grid_config, std::nullopt);
  EXPECT_EQ(app.status,
            "Created 3x2 grid for cat.png (left/right bleed: STRONG, top/bottom "
            "bleed: OFF)");
  // A bleed is written only when it differs from its default. Left/right Strong differs from Weak
  // and gets a line; top/bottom Off is the default and gets none.
  EXPECT_EQ(testing::read_file(project.manifest),
            before +
                "\n[compositions.\"sub/cat.png\"]\nrows = 3\ncols = 2\n"
                "horizontal_bleed = \"strong\"\n");
  // The reload brought the grid's tiles (two emitted columns per cell).
  std::size_t tiles = 0;
  for (const GlyphEntry& entry : app.glyph_entries) {
    // The tiles of a grid share the key of their source image, so this skips the entries of a.png.
    if (entry.source_key != "sub/cat.png") continue;
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(entry.composition.has_value());
    EXPECT_EQ(entry.composition->rows, 3u);
    ++tiles;
  }
  // 3 rows * 2 columns * 2 emitted columns per cell = 12 entries.
  EXPECT_EQ(tiles, 12u);
  EXPECT_EQ(app.config.compositions.at("sub/cat.png").rows, 3u);
  EXPECT_EQ(app.view, View::Welcome) << "outside a workflow the page stays";
}

// The same Create as above, but with a workflow in progress. Besides closing the pop-up it must
// then clear the step, the imported sources and the grid source, and move the user to the list on
// the Glyphs page.
TEST(GridConfigKeys, CreateInsideAWorkflowEndsItOnTheGlyphsList) {
  GridProject project;
  TuiApp& app = project.app;
  app.workflow_step = HomeWorkflowStep::GridConfiguration;
  app.workflow_kind = HomeWorkflowKind::GridGlyph;
  app.imported_sources = {"sub/cat.png"};
  app.grid_source = "sub/cat.png";
  app.grid_config =
      GridConfigDraft{"sub/cat.png", 2, 2, BleedLevel::Weak, BleedLevel::Weak, GridKnob::Create};
  GridConfigDraft draft = *app.grid_config;
  ASSERT_OK(handle_grid_config_key(app, draft, press(Key::Enter)));

  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  EXPECT_TRUE(app.imported_sources.empty());
  EXPECT_EQ(app.grid_source, std::nullopt);
  EXPECT_EQ(app.grid_config, std::nullopt);
  EXPECT_EQ(app.view, View::Glyphs);
  EXPECT_EQ(app.glyphs_focus, GlyphsFocus::List);
  EXPECT_EQ(app.status,
            "Created 2x2 grid for cat.png (left/right bleed: WEAK, top/bottom bleed: WEAK)")
      << "the grid's own text replaces the reload's";
}

TEST(GridConfigKeys, AFailedWriteKeepsThePopUpOpen) {
  GridProject project;
  TuiApp& app = project.app;
  // The array is never closed, so the text does not parse as TOML. The app was loaded from the
  // good manifest before this, so the error can only come up when Create reads the file again.
  write_file(project.manifest, "font_name = [broken\n");
  const GridConfigDraft open{"a.png", 5, 6, BleedLevel::Off, BleedLevel::Strong, GridKnob::Create};
  app.grid_config = open;
  app.status = "before";
  GridConfigDraft draft = open;
  EXPECT_FALSE(handle_grid_config_key(app, draft, press(Key::Enter)).has_value());
  // The pop-up keeps its values, so the user can press Enter again once the file is repaired. The
  // error travels in the result, and the status stays as it was.
  EXPECT_EQ(app.grid_config, open);
  EXPECT_EQ(draft, open);
  EXPECT_EQ(app.status, "before");
  // The unreadable text must survive: a manifest that cannot be parsed is not replaced by one
  // built from memory.
  EXPECT_EQ(testing::read_file(project.manifest), "font_name = [broken\n");
}

TEST(GridConfigKeys, AFailedReloadKeepsThePopUpOpenWithTheCompositionStored) {
  GridProject project;
  TuiApp& app = project.app;
  const std::string before = testing::read_file(project.manifest);
  // An image that no longer decodes makes the reload fail after the write.
  write_file(project.root / "images/broken.png", "not a picture");
  const GridConfigDraft open{"a.png", 2, 3, BleedLevel::Weak, BleedLevel::Off, GridKnob::Create};
  app.grid_config = open;
  GridConfigDraft draft = open;
  EXPECT_FALSE(handle_grid_config_key(app, draft, press(Key::Enter)).has_value());
  EXPECT_EQ(app.grid_config, open);
  // The write is not rolled back when the reload after it fails. Weak and Off are the default
  // bleeds, so the table holds just the two counts.
  EXPECT_EQ(testing::read_file(project.manifest),
            before + "\n[compositions.\"a.png\"]\nrows = 2\ncols = 3\n");
}

// The text of the knob row as a user reads it, at the given screen size.
std::string knob_row_text(const TuiApp& app, int width, int height) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_frame(frame, app);
  // Searching for the label finds the row wherever the pop-up is placed at this screen size.
  const std::optional<testing::CellPos> rows = testing::find_text(buffer, "Rows");
  // Without the label the whole screen is returned, so the caller's failure message shows what was
  // drawn instead.
  if (!rows) return testing::screen_dump(buffer);
  return buffer.row_text(rows->y, 0, width);
}

TEST(GridConfigKeys, DigitsReachThePopUpThroughTheKeyDispatch) {
  // The grid workflow of Home at its tweak step with the dropped image: Enter
  // on Continue opens the pop-up, and the digits the global keys would take
  // as view switches are typed into it.
  GridProject project;
  TuiApp& app = project.app;
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.workflow_kind = HomeWorkflowKind::GridGlyph;
  app.grid_source = "sub/cat.png";
  app.imported_sources = {"sub/cat.png"};
  app.tweak_threshold = app.config.threshold;
  app.tweak_focus = TweakControl::Continue;
  ASSERT_OK(handle_key_event(app, press(Key::Enter)));
  // Fatal, because the digits below would reach some other part of the UI if the pop-up had not
  // opened.
  ASSERT_EQ(app.workflow_step, HomeWorkflowStep::GridConfiguration);

  // Unlike the table cases above, the steps build on each other: the rows typed in the first step
  // must still be 21 in the last.
  struct Step {
    std::vector<KeyEvent> keys;
    GridConfigDraft draft;
    std::string shown;
  };
  const BleedLevel off = BleedLevel::Off;
  const BleedLevel weak = BleedLevel::Weak;
  const BleedLevel strong = BleedLevel::Strong;
  // A digit after one digit makes two: rows 2 and "1" give 21; cols 2 and
  // "2" give 22, and from 1 (Backspace twice) "2" gives 12.
  const std::vector<Step> steps = {
      {{char_press('1')}, draft_at(GridKnob::Rows, 21, 2, weak, off), "Rows: 21"},
      {{press(Key::Right), char_press('2')},
       draft_at(GridKnob::Cols, 21, 22, weak, off),
       "Cols: 22"},
      {{press(Key::Backspace), press(Key::Backspace), char_press('2')},
       draft_at(GridKnob::Cols, 21, 12, weak, off),
       "Cols: 12"},
      {{press(Key::Right), char_press('2')},
       draft_at(GridKnob::HorizontalBleed, 21, 12, strong, off),
       "Left/right bleed STRONG"},
      {{press(Key::Right), char_press('1')},
       draft_at(GridKnob::VerticalBleed, 21, 12, strong, weak),
       "Top/bottom bleed WEAK"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shown);
    for (const KeyEvent& key : step.keys) ASSERT_OK(handle_key_event(app, key));
    // A digit taken by the global keys would have changed the page.
    EXPECT_EQ(app.view, View::Welcome);
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::GridConfiguration);
    ASSERT_TRUE(app.grid_config.has_value());
    // Here the app's own draft is compared, which shows that the dispatch stored the edited copy
    // back after the key.
    EXPECT_EQ(*app.grid_config, step.draft);
    // The knob text must be readable in full at a small and at a large screen size.
    for (const auto& [width, height] : {std::pair{96, 40}, std::pair{200, 60}}) {
      const std::string row = knob_row_text(app, width, height);
      EXPECT_NE(row.find(step.shown), std::string::npos) << width << "x" << height << "\n" << row;
    }
  }

  const std::string before = testing::read_file(project.manifest);
  // The focus is on the top/bottom bleed, so one Right reaches Create, the knob on which Enter
  // takes effect.
  ASSERT_OK(handle_key_event(app, press(Key::Right)));
  ASSERT_OK(handle_key_event(app, press(Key::Enter)));
  EXPECT_EQ(app.status,
            "Created 21x12 grid for cat.png (left/right bleed: STRONG, top/bottom bleed: WEAK)");
  EXPECT_EQ(app.view, View::Glyphs);
  // Strong and Weak both differ from their defaults, Weak and Off, so this time both bleed lines
  // are written.
  EXPECT_EQ(testing::read_file(project.manifest),
            before +
                "\n[compositions.\"sub/cat.png\"]\nrows = 21\ncols = 12\n"
                "horizontal_bleed = \"strong\"\nvertical_bleed = \"weak\"\n");
}

}  // namespace
}  // namespace tallowick
