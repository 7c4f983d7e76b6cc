/*
 * Checks what keys do on the Glyphs page: moving the focus and the selection, editing thresholds,
 * frame rates, grids and animations, and leaving the selection modes. The table tests set up a
 * fresh GlyphsProject for each case, send one key to handle_glyph_key and compare the outcome with
 * the state before the key, edited by the case. Whatever a case does not edit must therefore stay
 * the same. Page state is compared through PageState, stored changes through the manifest read
 * back from disk. The last tests pin down the order of the handler's rules, where keypad plus and
 * minus come before the pop-ups.
 */
#include "tui/glyphs/keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "support/result_matchers.h"
#include "term/event.h"
#include "term/input_decoder.h"
#include "tui/glyph_entry_fixtures.h"  // readable rows
#include "tui/glyphs_page_fixtures.h"
#include "tui/model/glyphs.h"
#include "tui/model/load.h"
#include "tui/model/selection_actions.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::Key;
using term::KeyCode;
using term::KeyEvent;
using testing::GlyphsProject;

KeyEvent key(Key k) { return term::key_press(KeyCode::of(k)); }
KeyEvent ch(char32_t c) { return term::char_press(c); }

// Keeps slot 1 busy while it lives: the job's sender is held here.
struct BusyInstall {
  // The receiver is moved into the app and stays there when this object goes away; only the sender
  // is dropped. A test that wants the slot free again has to reset the receiver itself.
  explicit BusyInstall(TuiApp& app) {
    auto [tx, rx] = make_channel<FontTaskOutcome>();
    sender.emplace(std::move(tx));
    app.install_task.receiver.emplace(std::move(rx));
  }
  // An optional, because the channel is made in the constructor's body, after the members have
  // been initialized.
  std::optional<Sender<FontTaskOutcome>> sender;
};

// What a key may change on the page, compared whole.
struct PageState {
  View view;
  View tab_cursor;
  WelcomeFocus welcome_focus;
  GlyphsFocus glyphs_focus;
  PreviewControl preview_control;
  std::size_t selected_row;
  bool quit;
  std::optional<std::string> status;
  // Compares the fields one by one, so a field added here takes part at once. It must then also be
  // added to page() and to PrintTo.
  bool operator==(const PageState&) const = default;
};

// Fills PageState by position, so the order must match the declaration. view and tab_cursor have
// the same type, and swapping them would compile without a word.
PageState page(const TuiApp& app) {
  return {app.view,         app.tab_cursor,      app.welcome_focus,
          app.glyphs_focus, app.preview_control, app.selected_row,
          app.quit,         app.status};
}

// GoogleTest finds this function through the type's namespace and uses it when a comparison fails;
// without it the state would be printed as raw bytes. The enums appear as their numbers.
void PrintTo(const PageState& s, std::ostream* os) {
  *os << "view " << int(s.view) << " tab " << int(s.tab_cursor) << " welcome "
      << int(s.welcome_focus) << " focus " << int(s.glyphs_focus) << " control "
      << int(s.preview_control) << " row " << s.selected_row << " quit " << s.quit << " status "
      << s.status.value_or("(none)");
}

// ---- Navigation ------------------------------------------------------------------------

struct NavCase {
  const char* name;
  // Runs on a newly built project, so a case states just what differs from the fixture's start.
  std::function<void(GlyphsProject&)> setup;
  KeyEvent key;
  std::function<void(PageState&, GlyphsProject&)> expect;  // edits the state before the key
};

// The focus runs down from the tab bar over the install button to the list, and sideways from the
// list into the preview controls. Up on the first row leaves the list again, and Left on the first
// control leaves the preview.
TEST(GlyphKeys, NavigationTable) {
  // The helpers return closures that run later, when the table is walked. They capture by value,
  // because the arguments are gone by then.
  auto focus = [](GlyphsFocus f) { return [f](GlyphsProject& p) { p.app.glyphs_focus = f; }; };
  auto on = [](GlyphsFocus f, std::function<void(GlyphsProject&)> select) {
    return [f, select](GlyphsProject& p) {
      // The row is selected first and the focus set afterwards, so the focus given here holds even
      // if selecting should move it.
      select(p);
      p.app.glyphs_focus = f;
    };
  };
  auto controls = [](std::function<void(GlyphsProject&)> select, PreviewControl c) {
    return [select, c](GlyphsProject& p) {
      select(p);
      p.app.glyphs_focus = GlyphsFocus::Preview;
      // The control may be one that the selection does not offer. A plain glyph has no frame rate,
      // so with Fps left over from an animation, Left goes back to the list and Right starts again
      // at Threshold.
      p.app.preview_control = c;
    };
  };
  // The numbers in the expected texts are one step away from the fixture's values: a.png has the
  // base threshold 128 and goes to 129, b.png has an override of 80 and goes to 79, walk runs at 8
  // fps and spin at 12.
  auto glyph_a = [](GlyphsProject& p) { p.select_glyph("a.png"); };
  auto walk = [](GlyphsProject& p) { p.select_animation("walk"); };
  auto tile = [](GlyphsProject& p) { p.select_tile("grid.png", 0, 1); };
  // Expects an unchanged page, status included. Opening or closing a row is not part of PageState,
  // so the Enter cases that use this only show that focus and selection stay; the test after the
  // table checks the rows.
  auto same = [](PageState&, GlyphsProject&) {};
  using F = GlyphsFocus;
  using C = PreviewControl;
  // The fixture shows 16 rows, so the last index is 15. Down on row 15 stays there, and a stale
  // index of 40 is brought back to 15 instead of growing to 41.
  const std::vector<NavCase> cases = {
      // The tab bar.
      {"tabs Enter on Home",
       [](GlyphsProject& p) {
         p.app.glyphs_focus = F::PanelTabs;
         // Moving along the tabs changes the cursor alone; Enter then turns the cursor into the
         // page shown.
         p.app.tab_cursor = View::Welcome;
       },
       key(Key::Enter),
       [](PageState& s, GlyphsProject&) {
         s.view = View::Welcome;
         // The focus stays on the tab bar across the switch. Home keeps its focus in a field of
         // its own, so that is the field to change.
         s.welcome_focus = WelcomeFocus::PanelTabs;
       }},
      {"tabs Enter on Glyphs", focus(F::PanelTabs), key(Key::Enter), same},
      {"tabs Space", focus(F::PanelTabs), ch(U' '), same},
      {"tabs Left", focus(F::PanelTabs), key(Key::Left),
       [](PageState& s, GlyphsProject&) { s.tab_cursor = View::Welcome; }},
      {"tabs h", focus(F::PanelTabs), ch(U'h'),
       [](PageState& s, GlyphsProject&) { s.tab_cursor = View::Welcome; }},
      {"tabs Right",
       [](GlyphsProject& p) {
         p.app.glyphs_focus = F::PanelTabs;
         p.app.tab_cursor = View::Welcome;
       },
       ch(U'l'), [](PageState& s, GlyphsProject&) { s.tab_cursor = View::Glyphs; }},
      {"tabs Up", focus(F::PanelTabs), key(Key::Up), same},
      {"tabs Down", focus(F::PanelTabs), ch(U'j'),
       [](PageState& s, GlyphsProject&) { s.glyphs_focus = F::InstallButton; }},
      // The install button.
      {"install Up",
       [](GlyphsProject& p) {
         p.app.glyphs_focus = F::InstallButton;
         // The cursor is put on the other page's tab, so the case can show that it is set anew on
         // the way up.
         p.app.tab_cursor = View::Welcome;
       },
       ch(U'k'),
       [](PageState& s, GlyphsProject&) {
         s.glyphs_focus = F::PanelTabs;
         // Entering the tab bar puts the cursor on the tab of the current page, whatever it held
         // before.
         s.tab_cursor = View::Glyphs;
       }},
      {"install Down", focus(F::InstallButton), key(Key::Down),
       [](PageState& s, GlyphsProject&) { s.glyphs_focus = F::List; }},
      {"install Left", focus(F::InstallButton), key(Key::Left), same},
      {"install Right", focus(F::InstallButton), ch(U'l'), same},
      // The list.
      {"list Up on the first row", [](GlyphsProject& p) { p.app.selected_row = 0; }, key(Key::Up),
       [](PageState& s, GlyphsProject&) { s.glyphs_focus = F::InstallButton; }},
      {"list Up", [](GlyphsProject& p) { p.app.selected_row = 4; }, ch(U'k'),
       [](PageState& s, GlyphsProject&) { s.selected_row = 3; }},
      {"list Down", [](GlyphsProject& p) { p.app.selected_row = 4; }, key(Key::Down),
       [](PageState& s, GlyphsProject&) { s.selected_row = 5; }},
      {"list Down on the last row", [](GlyphsProject& p) { p.app.selected_row = 15; }, ch(U'j'),
       same},
      {"list Down past a stale index", [](GlyphsProject& p) { p.app.selected_row = 40; }, ch(U'j'),
       [](PageState& s, GlyphsProject&) { s.selected_row = 15; }},
      {"list Left on a tile", tile, key(Key::Left),
       [](PageState& s, GlyphsProject&) {
         // The status is the whole effect: the focus stays on the list, because a tile's threshold
         // is edited on its grid parent.
         s.status = "grid tile thresholds are disabled; edit the grid parent instead";
       }},
      {"list Right on a tile", tile, ch(U'l'),
       [](PageState& s, GlyphsProject&) {
         s.status = "grid tile thresholds are disabled; edit the grid parent instead";
       }},
      {"list Right on a glyph",
       [](GlyphsProject& p) {
         p.select_glyph("a.png");
         // Stands for an earlier visit to the preview. Coming from the list must start at
         // Threshold again and not at the control used last.
         p.app.preview_control = C::Invert;
       },
       key(Key::Right),
       [](PageState& s, GlyphsProject&) {
         s.glyphs_focus = F::Preview;
         s.preview_control = C::Threshold;
       }},
      {"list Left on an animation", walk, ch(U'h'),
       [](PageState& s, GlyphsProject&) {
         // Left enters the preview just as Right does, and at the same control.
         s.glyphs_focus = F::Preview;
         s.preview_control = C::Threshold;
       }},
      // The preview controls.
      {"preview Left on the first control", controls(glyph_a, C::Threshold), key(Key::Left),
       [](PageState& s, GlyphsProject&) { s.glyphs_focus = F::List; }},
      {"preview Left on an unavailable control", controls(glyph_a, C::Fps), ch(U'h'),
       [](PageState& s, GlyphsProject&) { s.glyphs_focus = F::List; }},
      {"preview Left", controls(walk, C::Invert), key(Key::Left),
       [](PageState& s, GlyphsProject&) { s.preview_control = C::Fps; }},
      {"preview Right skips the frame rate of a glyph", controls(glyph_a, C::Threshold),
       key(Key::Right), [](PageState& s, GlyphsProject&) { s.preview_control = C::Invert; }},
      {"preview Right to the frame rate", controls(walk, C::Threshold), ch(U'l'),
       [](PageState& s, GlyphsProject&) { s.preview_control = C::Fps; }},
      {"preview Right on the last control", controls(walk, C::Invert), key(Key::Right), same},
      {"preview Right on an unavailable control", controls(glyph_a, C::Fps), key(Key::Right),
       [](PageState& s, GlyphsProject&) { s.preview_control = C::Threshold; }},
      {"preview Up on the threshold", controls(glyph_a, C::Threshold), key(Key::Up),
       [](PageState& s, GlyphsProject&) { s.status = "saved threshold override: 129"; }},
      {"preview Down on the threshold",
       controls([](GlyphsProject& p) { p.select_glyph("b.png"); }, C::Threshold), ch(U'j'),
       [](PageState& s, GlyphsProject&) { s.status = "saved threshold override: 79"; }},
      {"preview Up on the frame rate", controls(walk, C::Fps), ch(U'k'),
       [](PageState& s, GlyphsProject&) { s.status = "updated animation `walk` fps -> 9"; }},
      {"preview Down on the frame rate",
       controls([](GlyphsProject& p) { p.select_frame("spin.png"); }, C::Fps), key(Key::Down),
       [](PageState& s, GlyphsProject&) { s.status = "updated animation `spin` fps -> 11"; }},
      {"preview Up on invert", controls(glyph_a, C::Invert), key(Key::Up),
       [](PageState& s, GlyphsProject&) { s.status = "saved invert override: on"; }},
      {"preview Down on invert", controls(glyph_a, C::Invert), key(Key::Down),
       [](PageState& s, GlyphsProject&) { s.status = "saved invert override: on"; }},
      {"preview Enter on invert", controls(glyph_a, C::Invert), key(Key::Enter),
       [](PageState& s, GlyphsProject&) { s.status = "saved invert override: on"; }},
      {"preview Space on invert", controls(glyph_a, C::Invert), ch(U' '),
       [](PageState& s, GlyphsProject&) { s.status = "saved invert override: on"; }},
      // Enter on the threshold opens or closes the row, as on the list.
      {"preview Enter on the threshold", controls(walk, C::Threshold), key(Key::Enter), same},
      {"list Enter on an animation", on(F::List, walk), key(Key::Enter), same},
  };
  for (const NavCase& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    c.setup(p);
    // Taken between the setup and the key: earlier it would miss the setup's changes, and later it
    // would compare the result with itself.
    PageState expected = page(p.app);
    c.expect(expected, p);
    ASSERT_OK(handle_glyph_key(p.app, c.key));
    EXPECT_EQ(page(p.app), expected);
  }
}

TEST(GlyphKeys, EnterOpensAndClosesRows) {
  GlyphsProject p;
  // With the animations and the grid open there are 16 rows. Closing walk hides its two frames,
  // which leaves 14.
  ASSERT_EQ(build_glyph_rows(p.app).size(), 16u);
  p.select_animation("walk");
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Enter)));
  EXPECT_FALSE(p.app.expanded_animations.contains("walk"));
  EXPECT_EQ(build_glyph_rows(p.app).size(), 14u);
  p.select_composition("grid.png");
  // Space works like Enter on a row that can be opened.
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  EXPECT_FALSE(p.app.expanded_compositions.contains("grid.png"));
  // On the frame-rate control Enter acts as on the list.
  p.app.glyphs_focus = GlyphsFocus::Preview;
  p.app.preview_control = PreviewControl::Fps;
  p.select_animation("walk");
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Enter)));
  // walk was closed at the start of this test, so the second toggle opens it again.
  EXPECT_TRUE(p.app.expanded_animations.contains("walk"));
}

// The install slot is kept busy, so the starter refuses at once. Its refusal text proves that the
// button reached it, without a font being installed.
TEST(GlyphKeys, InstallButtonGoesHomeAndStartsTheInstall) {
  GlyphsProject p;
  BusyInstall busy(p.app);
  for (const KeyEvent& k : {key(Key::Enter), ch(U' ')}) {
    SCOPED_TRACE(term::describe(k));
    // The first key has already moved the app to Home, so the starting state is set again for the
    // second one.
    p.app.view = View::Glyphs;
    p.app.glyphs_focus = GlyphsFocus::InstallButton;
    // Set to true so that the check below can see it being cleared on the way to Home.
    p.app.editing = true;
    ASSERT_OK(handle_glyph_key(p.app, k));
    EXPECT_EQ(p.app.view, View::Welcome);
    EXPECT_EQ(p.app.welcome_focus, WelcomeFocus::InstallButton);
    EXPECT_FALSE(p.app.editing);
    // The starter ran: it refuses while a font job runs.
    EXPECT_EQ(p.app.status, "font operation already in progress");
  }
}

// One Esc undoes one layer, in a fixed order: grid selection, animation selection, preview focus,
// and at last the program itself. Both selections are switched on together to show which of them
// goes first.
TEST(GlyphKeys, EscapeChain) {
  GlyphsProject p;
  p.app.glyphs_focus = GlyphsFocus::Preview;
  p.app.selecting_for_grid = true;
  p.app.selecting_frames = true;
  // The chosen frames are kept in a list and a set, with the imported ones in a second set.
  // Canceling has to empty the three together, or a later selection would start with leftovers.
  p.app.animation_frames = {"a.png"};
  p.app.animation_frame_set = {"a.png"};
  p.app.imported_frame_set = {"a.png"};

  ASSERT_OK(handle_glyph_key(p.app, key(Key::Esc)));
  EXPECT_EQ(p.app.status, "grid selection canceled");
  EXPECT_FALSE(p.app.selecting_for_grid);
  // The animation selection must survive the first Esc, or a single key would cancel two things.
  EXPECT_TRUE(p.app.selecting_frames);

  ASSERT_OK(handle_glyph_key(p.app, key(Key::Esc)));
  EXPECT_EQ(p.app.status, "animation selection canceled");
  EXPECT_FALSE(p.app.selecting_frames);
  EXPECT_TRUE(p.app.animation_frames.empty());
  EXPECT_TRUE(p.app.animation_frame_set.empty());
  EXPECT_TRUE(p.app.imported_frame_set.empty());
  // Canceling a selection leaves the focus alone; moving it is the next layer.
  EXPECT_EQ(p.app.glyphs_focus, GlyphsFocus::Preview);

  ASSERT_OK(handle_glyph_key(p.app, key(Key::Esc)));
  EXPECT_EQ(p.app.glyphs_focus, GlyphsFocus::List);
  EXPECT_FALSE(p.app.quit);

  // On the list with nothing left to cancel, Esc quits.
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Esc)));
  EXPECT_TRUE(p.app.quit);
}

// The rate is stepped by one first and then limited to 1 to 30. So 60 with Down is 59, limited to
// 30; limiting first would give 29. In the same way 0 with Up is 1, and 2 with Down is 1.
TEST(GlyphKeys, FrameRateControlStaysBetween1And30) {
  struct Case {
    uint8_t stored;
    KeyEvent key;
    std::string status;
  };
  const std::vector<Case> cases = {
      {30, key(Key::Up), "updated animation `walk` fps -> 30"},
      {29, key(Key::Up), "updated animation `walk` fps -> 30"},
      {60, key(Key::Up), "updated animation `walk` fps -> 30"},
      {60, key(Key::Down), "updated animation `walk` fps -> 30"},
      {1, key(Key::Down), "updated animation `walk` fps -> 1"},
      {2, key(Key::Down), "updated animation `walk` fps -> 1"},
      {0, key(Key::Up), "updated animation `walk` fps -> 1"},
  };
  for (const Case& c : cases) {
    // std::to_string turns the uint8_t into an int, so the trace shows a number and not a
    // character.
    SCOPED_TRACE(std::to_string(c.stored) + " " + term::describe(c.key));
    GlyphsProject p;
    // Set in memory only. The file still has the fixture's rate, so the comparison at the end also
    // proves that the key saved the new one.
    p.app.config.animations[0].fps = c.stored;
    // A frame row stands for its animation here: the control changes the rate of the whole
    // animation.
    p.select_frame("walk_01.png");
    p.app.glyphs_focus = GlyphsFocus::Preview;
    p.app.preview_control = PreviewControl::Fps;
    ASSERT_OK(handle_glyph_key(p.app, c.key));
    EXPECT_EQ(p.app.status, c.status);
    EXPECT_EQ(p.on_disk().animations[0].fps, p.app.config.animations[0].fps);
  }
}

// ---- Action keys ------------------------------------------------------------------------

struct ActionCase {
  const char* name;
  std::function<void(GlyphsProject&)> setup;
  KeyEvent key;
  // Empty means that the key must not set a status; the loop clears the status before the key and
  // compares a missing one as an empty text.
  std::string status;
  std::function<void(Manifest&)> manifest;  // the manifest's change, applied to the one before
};

TEST(GlyphKeys, ActionTable) {
  auto glyph = [](const char* k) { return [k](GlyphsProject& p) { p.select_glyph(k); }; };
  // Saves the override through the app, so it is in the manifest on disk before the key is pressed
  // and not just in memory.
  auto threshold_of = [](const char* k, uint8_t v) {
    return [k, v](GlyphsProject& p) {
      p.select_glyph(k);
      save_threshold_override(p.app, v);
    };
  };
  auto unchanged = [](Manifest&) {};
  // PageUp and PageDown step by 10 and stop at the ends of 0 to 255: 250 + 10 gives 255, and 7 -
  // 10 gives 0. From 138 a PageDown lands on 128, the base threshold, so the override is erased
  // and not stored as 128. In the fixture's manifest walk is the first animation and spin the
  // second, which the D cases rely on. D on a frame deletes the whole animation.
  const std::vector<ActionCase> cases = {
      {"PageUp near the top", threshold_of("a.png", 250), key(Key::PageUp),
       "saved threshold override: 255", [](Manifest& m) { m.threshold_overrides["a.png"] = 255; }},
      {"PageUp", threshold_of("a.png", 100), key(Key::PageUp), "saved threshold override: 110",
       [](Manifest& m) { m.threshold_overrides["a.png"] = 110; }},
      {"PageDown near the bottom", threshold_of("a.png", 7), key(Key::PageDown),
       "saved threshold override: 0", [](Manifest& m) { m.threshold_overrides["a.png"] = 0; }},
      {"PageDown to the base", threshold_of("a.png", 138), key(Key::PageDown),
       "cleared threshold override(s): now using base threshold 128",
       [](Manifest& m) { m.threshold_overrides.erase("a.png"); }},
      {"PageUp on a tile", [](GlyphsProject& p) { p.select_tile("grid.png", 1, 1); },
       key(Key::PageUp), "", unchanged},
      {"plus", glyph("b.png"), ch(U'+'), "saved threshold override: 81",
       [](Manifest& m) { m.threshold_overrides["b.png"] = 81; }},
      {"equals", glyph("b.png"), ch(U'='), "saved threshold override: 81",
       [](Manifest& m) { m.threshold_overrides["b.png"] = 81; }},
      {"minus", glyph("b.png"), ch(U'-'), "saved threshold override: 79",
       [](Manifest& m) { m.threshold_overrides["b.png"] = 79; }},
      {"c", glyph("a.png"), ch(U'c'),
       "created composition for a.png: 2x2 (edit [compositions] in tallowick.toml for custom "
       "sizes)",
       [](Manifest& m) {
         // The same size and bleeds that the grid pop-up starts with for a plain glyph.
         m.compositions["a.png"] = CompositionDef{2, 2, BleedLevel::Weak, BleedLevel::Off};
       }},
      {"C", [](GlyphsProject& p) { p.select_composition("grid.png"); }, ch(U'C'),
       "removed composition for grid.png", [](Manifest& m) { m.compositions.erase("grid.png"); }},
      {"r", glyph("b.png"), ch(U'r'), "removed threshold override(s): now using base threshold 128",
       [](Manifest& m) { m.threshold_overrides.erase("b.png"); }},
      {"D on an animation", [](GlyphsProject& p) { p.select_animation("spin"); }, ch(U'D'),
       "deleted animation `spin`",
       [](Manifest& m) { m.animations.erase(m.animations.begin() + 1); }},
      {"D on a frame", [](GlyphsProject& p) { p.select_frame("walk_02.png"); }, ch(U'D'),
       "deleted animation `walk`", [](Manifest& m) { m.animations.erase(m.animations.begin()); }},
      {"D on a glyph of no animation", glyph("a.png"), ch(U'D'),
       "no animation linked to selected glyph", unchanged},
      {"q", glyph("a.png"), ch(U'q'), "", unchanged},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    c.setup(p);
    // Saving an override in the setup leaves a status behind, which would look like an answer to a
    // key that says nothing.
    p.app.status.reset();
    // Read after the setup, because the setup may already have changed the file.
    Manifest expected = p.on_disk();
    c.manifest(expected);
    ASSERT_OK(handle_glyph_key(p.app, c.key));
    EXPECT_EQ(p.app.status.value_or(""), c.status);
    EXPECT_EQ(p.on_disk(), expected);
    // Only the q case may quit. The string_view makes this a comparison of text; two const char
    // pointers would compare addresses.
    EXPECT_EQ(p.app.quit, std::string_view(c.name) == "q");
  }
}

// Arrows and Enter depend on the focus, but the action keys do not. b.png starts at 80, so
// PageDown gives 70 from each of the four places.
TEST(GlyphKeys, ActionsWorkFromEveryFocus) {
  for (GlyphsFocus focus : {GlyphsFocus::PanelTabs, GlyphsFocus::InstallButton, GlyphsFocus::List,
                            GlyphsFocus::Preview}) {
    SCOPED_TRACE(int(focus));
    // A new project for each focus, since on a shared one the steps would add up: 70, then 60, and
    // so on.
    GlyphsProject p;
    p.select_glyph("b.png");
    p.app.glyphs_focus = focus;
    ASSERT_OK(handle_glyph_key(p.app, key(Key::PageDown)));
    EXPECT_EQ(p.app.status, "saved threshold override: 70");
  }
}

TEST(GlyphKeys, DeletingAnAnimationReloadsTheList) {
  GlyphsProject p;
  p.select_animation("walk");
  ASSERT_OK(handle_glyph_key(p.app, ch(U'D')));
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(p.app.config.animations.size(), 1u);
  EXPECT_EQ(p.app.config.animations[0].name, "spin");
  // The former frames are plain glyphs of the list now.
  p.select_glyph("walk_01.png");
  // Gone from the manifest in the meantime: nothing is removed, nothing is said.
  GlyphsProject q;
  q.select_animation("walk");
  Manifest renamed = q.on_disk();
  renamed.animations[0].name = "run";
  // The file now says run while the app still knows the animation as walk, so D looks for a name
  // that the file no longer has. Deleting by position would remove run, which the last check would
  // notice.
  ASSERT_OK(save_manifest(q.manifest, renamed));
  // Shows both that D reports nothing and that no reload took place, since a reload would put its
  // own text here.
  q.app.status = "kept";
  ASSERT_OK(handle_glyph_key(q.app, ch(U'D')));
  EXPECT_EQ(q.app.status, "kept");
  EXPECT_EQ(q.on_disk(), renamed);
}

TEST(GlyphKeys, RescanIsRefusedOnlyWhileAFontJobRuns) {
  GlyphsProject p;
  // Written after the project was loaded, so the list can learn of this image only through a
  // rescan.
  testing::write_tui_image(p.root / "images" / "new.png", 1);
  {
    BusyInstall busy(p.app);
    ASSERT_OK(handle_glyph_key(p.app, ch(U'R')));
    EXPECT_EQ(p.app.status, "a background task is in progress; wait before rescanning");
    // The refusal must come before the scan: the new image is still unknown to the list.
    EXPECT_EQ(find_glyph_entry_by_source_key(p.app.glyph_entries, "new.png"), nullptr);
  }
  // The end of the block dropped the sender only, so the slot is freed by hand.
  p.app.install_task.receiver.reset();
  // Another job running does not stop it.
  auto [tx, rx] = make_channel<ImportOutcome>();
  // tx lives until the end of the test, so the import still counts as running during the rescan.
  p.app.file_import_task.receiver.emplace(std::move(rx));
  ASSERT_OK(handle_glyph_key(p.app, ch(U'R')));
  EXPECT_NE(find_glyph_entry_by_source_key(p.app.glyph_entries, "new.png"), nullptr);
  EXPECT_TRUE(p.app.status && p.app.status->starts_with("loaded ")) << p.app.status.value_or("");
}

// The letter m is worth its place here, because a keypad minus can arrive as an escape sequence
// ending in m. Typed on its own it has no meaning on this page.
TEST(GlyphKeys, OtherKeysDoNothing) {
  const std::vector<KeyEvent> keys = {key(Key::Backspace),
                                      key(Key::Home),
                                      key(Key::End),
                                      key(Key::Delete),
                                      key(Key::Insert),
                                      term::key_press(KeyCode::function(5)),
                                      ch(U'x'),
                                      ch(U'm'),
                                      ch(U'1')};
  for (const KeyEvent& k : keys) {
    SCOPED_TRACE(term::describe(k));
    GlyphsProject p;
    p.select_glyph("a.png");
    const PageState before = page(p.app);
    // The raw text is compared, so even a rewrite of the manifest with the same content but
    // another layout would show.
    const std::string manifest = testing::read_file(p.manifest);
    ASSERT_OK(handle_glyph_key(p.app, k));
    EXPECT_EQ(page(p.app), before);
    EXPECT_EQ(testing::read_file(p.manifest), manifest);
  }
}

TEST(GlyphKeys, WithoutAProjectTheControlsAskForOne) {
  testing::HermeticHome home;
  Result<TuiApp> loaded = load_app_state(home.work(), std::nullopt, {});
  ASSERT_OK(loaded);
  TuiApp& app = *loaded;
  app.view = View::Glyphs;
  // With no glyph to preview, this is a focus the page cannot keep; the key first has to bring it
  // back to the list.
  app.glyphs_focus = GlyphsFocus::Preview;
  // The focus settles on the list; Right then reports the missing project.
  ASSERT_OK(handle_glyph_key(app, key(Key::Right)));
  EXPECT_EQ(app.glyphs_focus, GlyphsFocus::List);
  EXPECT_EQ(app.status,
            "create a project in Home or relaunch with --manifest before tuning glyphs");
  // Cleared so that the next text can only come from the next key.
  app.status.reset();
  // D asks for a selected glyph, while c and i ask for a project, so the messages differ although
  // the same app is used.
  ASSERT_OK(handle_glyph_key(app, ch(U'D')));
  EXPECT_EQ(app.status, "no glyph selected");
  ASSERT_OK(handle_glyph_key(app, ch(U'c')));
  EXPECT_EQ(app.status, "create a project in Home or relaunch with --manifest before composing");
  ASSERT_OK(handle_glyph_key(app, ch(U'i')));
  EXPECT_EQ(app.status, "create a project in Home or relaunch with --manifest before installing");
}

// ---- Grid source selection -----------------------------------------------------------

TEST(GlyphKeys, ChoosingAGridSource) {
  GlyphsProject p;
  // In this mode Enter and Space choose the selected row as the source of a grid instead of
  // opening or closing it.
  p.app.selecting_for_grid = true;
  p.select_tile("grid.png", 0, 0);
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Enter)));
  EXPECT_EQ(p.app.status,
            "Select a standalone glyph or composition parent (children cannot be selected)");
  // A refused row does not end the mode, so the user can go on to another one.
  EXPECT_TRUE(p.app.selecting_for_grid);
  EXPECT_FALSE(p.app.grid_config);

  // A plain glyph is taken as it is.
  p.select_glyph("a.png");
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  // The parentheses keep the commas between the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(p.app.grid_config,
            (GridConfigDraft{"a.png", 2, 2, BleedLevel::Weak, BleedLevel::Off, GridKnob::Rows}));
  EXPECT_FALSE(p.app.selecting_for_grid);
  EXPECT_EQ(p.app.status, "Configure grid: use arrows to change rows/cols, Right to Create");

  // A source that has a grid already is copied first.
  p.app.grid_config.reset();
  p.app.selecting_for_grid = true;
  p.select_composition("grid.png");
  // With the focus on a preview control, Enter must still choose the source.
  p.app.glyphs_focus = GlyphsFocus::Preview;
  p.app.preview_control = PreviewControl::Threshold;
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Enter)));
  ASSERT_TRUE(p.app.grid_config);
  // The draft names the copy and not grid.png, so creating the new grid leaves the existing one as
  // it is.
  EXPECT_EQ(p.app.grid_config->key, "grid-1.png");
  EXPECT_TRUE(fs::is_regular_file(p.root / "images" / "grid-1.png"));
  EXPECT_EQ(testing::read_file(p.root / "images" / "grid-1.png"),
            testing::read_file(p.root / "images" / "grid.png"));
}

// ---- Keypad plus and minus -------------------------------------------------------------

// The keys the terminal's bytes decode to.
std::vector<KeyEvent> decode(std::string_view bytes) {
  term::InputDecoder decoder;
  std::vector<term::Event> events;
  decoder.feed(bytes, std::chrono::steady_clock::now(), events);
  std::vector<KeyEvent> keys;
  for (const term::Event& e : events) {
    // get_if gives null for the other kinds of event, which are left out. The callers' checks
    // therefore count keys alone.
    if (const auto* k = std::get_if<KeyEvent>(&e)) keys.push_back(*k);
  }
  return keys;
}

// The terminal decides which bytes a keypad key sends, and each form must step the threshold of
// b.png by one from 80.
TEST(GlyphKeys, KeypadPlusAndMinusInEveryForm) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string status;
  };
  // A hex escape in a C++ string takes in every hex digit that follows it. O and [ are not hex
  // digits, so the escape ends after 1b and the rest stays text.
  const std::vector<Case> cases = {
      {"application keypad plus", "\x1bOk", "saved threshold override: 81"},
      {"application keypad minus", "\x1bOm", "saved threshold override: 79"},
      {"keyboard protocol plus", "\x1b[57413u", "saved threshold override: 81"},
      {"keyboard protocol minus", "\x1b[57412u", "saved threshold override: 79"},
      {"numeric keypad plus", "+", "saved threshold override: 81"},
      {"numeric keypad minus", "-", "saved threshold override: 79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    p.select_glyph("b.png");
    const std::vector<KeyEvent> keys = decode(c.bytes);
    // A sequence that was split into several keys, or not recognized, would fail here, before
    // keys[0] is read.
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_OK(handle_glyph_key(p.app, keys[0]));
    EXPECT_EQ(p.app.status, c.status);
  }
}

// Application mode sends keypad plus as a sequence ending in k and minus as one ending in m. The
// handler has to tell these from the typed letters and act on them before an open pop-up gets the
// key.
TEST(GlyphKeys, KeypadRuleComesBeforeThePopUps) {
  // at() throws if nothing was decoded, so the test fails here and does not read past the end.
  const KeyEvent keypad_plus = decode("\x1bOk").at(0);
  const KeyEvent keypad_minus = decode("\x1b[57412u").at(0);
  // Typed on the main keyboard, "k" moves up and "m" does nothing.
  {
    GlyphsProject p;
    p.app.selected_row = 4;
    ASSERT_OK(handle_glyph_key(p.app, ch(U'k')));
    EXPECT_EQ(p.app.selected_row, 3u);
    ASSERT_OK(handle_glyph_key(p.app, ch(U'm')));
    EXPECT_FALSE(p.app.status);
  }
  // With the grid pop-up open the keypad still steps the threshold.
  {
    GlyphsProject p;
    // The selected glyph and the pop-up's source differ on purpose: the threshold that moves is
    // that of the selected b.png, not that of a.png.
    p.select_glyph("b.png");
    p.app.grid_config =
        GridConfigDraft{"a.png", 3, 3, BleedLevel::Off, BleedLevel::Off, GridKnob::Cols};
    ASSERT_OK(handle_glyph_key(p.app, keypad_plus));
    EXPECT_EQ(p.app.status, "saved threshold override: 81");
    EXPECT_EQ(p.app.grid_config->rows, 3u);
  }
  // While an animation is being created the keypad does nothing.
  {
    GlyphsProject p;
    p.select_glyph("b.png");
    p.app.animation_setup.state = AnimationSetupState::Configure{};
    auto [tx, rx] = make_channel<CreateAnimationOutcome>();
    // The filled slot stands for the job that is creating the animation; tx keeps its other end
    // open until the block ends.
    p.app.create_animation_task.receiver.emplace(std::move(rx));
    const std::string before = testing::read_file(p.manifest);
    ASSERT_OK(handle_glyph_key(p.app, keypad_minus));
    ASSERT_OK(handle_glyph_key(p.app, keypad_plus));
    // One step down and one step up would cancel out in the file, 80 to 79 and back to 80. The
    // status is what would give away keys that got through.
    EXPECT_FALSE(p.app.status);
    EXPECT_EQ(testing::read_file(p.manifest), before);
  }
}

}  // namespace
}  // namespace tallowick
