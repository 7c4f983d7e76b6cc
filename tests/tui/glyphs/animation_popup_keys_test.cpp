/*
 * Sends keys to handle_glyph_key while an animation or grid pop-up is open and checks the app
 * state they leave. The animation flow runs from the drop zone through the choice of type and the
 * picking of frames to the configuration, and Esc drops it at each of these stages, except while
 * an import is still running. The tests set the starting state directly on the app of a
 * GlyphsProject instead of pressing their way to it. Several also compare the manifest on disk
 * before and after, to show that the pop-up's keys do not trigger the page's own actions.
 */
#include "tui/glyphs/animation_popup_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "support/result_matchers.h"
#include "term/event.h"
#include "tui/glyphs/keys.h"
#include "tui/glyphs_page_fixtures.h"

namespace tallowick {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyEvent;
using testing::GlyphsProject;

KeyEvent key(Key k) { return term::key_press(KeyCode::of(k)); }
KeyEvent ch(char32_t c) { return term::char_press(c); }

using State = AnimationSetupState;

// The flow's fields a key may change.
struct Flow {
  // The frames are held twice: the vector keeps the order of picking, the set holds the same
  // names. Comparing both catches a key that updates one and forgets the other.
  State setup;
  bool selecting_frames;
  std::vector<std::string> frames;
  std::set<std::string> frame_set;
  std::set<std::string> imported;
  std::optional<std::string> status;
  bool operator==(const Flow&) const = default;
};

// Takes copies, so a Flow read before a key is unaffected by what the key does to the app. The
// values are in the order of the struct's fields.
Flow flow(const TuiApp& app) {
  return {app.animation_setup,     app.selecting_frames,   app.animation_frames,
          app.animation_frame_set, app.imported_frame_set, app.status};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Flow.
// The state is printed as the index of its variant alternative.
void PrintTo(const Flow& f, std::ostream* os) {
  *os << "state " << f.setup.state.index() << " selecting " << f.selecting_frames << " frames "
      << ::testing::PrintToString(f.frames) << " status " << f.status.value_or("(none)");
}

// A flow of the imported frames walk_01 and walk_02 (the first already picked).
void start_flow(TuiApp& app, State state) {
  // walk_01 goes into both the vector and the set, since the two must agree. selecting_frames is
  // set whatever the state is; a test that starts at another stage has to correct it afterwards.
  app.animation_setup = std::move(state);
  app.selecting_frames = true;
  app.imported_frame_set = {"walk_01.png", "walk_02.png"};
  app.animation_frames = {"walk_01.png"};
  app.animation_frame_set = {"walk_01.png"};
}

// The flow after a cancel: no state, no draft frames, and the imported names forgotten too, so
// only the message remains.
Flow cleared(const char* status) { return {State{}, false, {}, {}, {}, std::string(status)}; }

struct Case {
  const char* name;
  State start;
  bool import_running;
  KeyEvent key;
  // A function and not a fixed value, so that a row states only what its key changes; the fields
  // it leaves alone are then checked to be unchanged.
  std::function<Flow(Flow)> expect;  // from the flow before the key
};

// One row for each pairing of a state and a key, run in a fresh project. The helpers build the
// expectation: "same" for an ignored key, "status" for a key that only reports, and "state" for
// one that moves the flow on.
TEST(AnimationPopupKeys, EveryStateTable) {
  const State importing{State::ImportingFrames{}};
  const State choosing{State::ChoosingType{AnimationType::Standard}};
  const State choosing_grid{State::ChoosingType{AnimationType::Grid}};
  const State selecting{State::SelectingFrames{AnimationType::Grid}};
  auto same = [](Flow f) { return f; };
  auto status = [](const char* text) {
    return [text](Flow f) {
      f.status = text;
      return f;
    };
  };
  // Without a text the old status must survive: Right changes the highlighted type silently, while
  // Enter in the drop zone also announces the next step.
  auto state = [](State s, std::optional<const char*> text = std::nullopt) {
    return [s, text](Flow f) {
      f.setup = s;
      if (text) f.status = *text;
      return f;
    };
  };
  const std::vector<Case> cases = {
      {"drop zone Enter while loading", importing, true, key(Key::Enter),
       status("animation frames are still loading")},
      {"drop zone Esc while loading", importing, true, key(Key::Esc),
       status("animation frames are still loading")},
      {"drop zone q while loading", importing, true, ch(U'q'),
       status("animation frames are still loading")},
      {"drop zone Enter", importing, false, key(Key::Enter),
       state(choosing, "Choose animation type")},
      {"drop zone Esc", importing, false, key(Key::Esc),
       [](Flow) { return cleared("animation import canceled"); }},
      {"drop zone q", importing, false, ch(U'q'),
       [](Flow) { return cleared("animation import canceled"); }},
      {"drop zone Space", importing, false, ch(U' '), same},
      {"drop zone Down", importing, true, key(Key::Down), same},
      {"type Right", choosing, false, key(Key::Right), state(choosing_grid)},
      {"type l", choosing, false, ch(U'l'), state(choosing_grid)},
      {"type Left", choosing_grid, false, key(Key::Left), state(choosing)},
      {"type h", choosing_grid, false, ch(U'h'), state(choosing)},
      {"type Enter", choosing_grid, false, key(Key::Enter),
       [&](Flow f) {
         // The highlighted type carries over: the row starts at Grid, so the selection is for
         // Grid. This step also turns selecting_frames on, which was off while the type was being
         // chosen.
         f.setup = selecting;
         f.selecting_frames = true;
         f.status = "Select imported frame glyphs with Space, then Enter to configure";
         return f;
       }},
      {"type Esc", choosing, false, key(Key::Esc),
       [](Flow) { return cleared("animation creation canceled"); }},
      {"type q", choosing_grid, false, ch(U'q'),
       [](Flow) { return cleared("animation creation canceled"); }},
      {"type Up", choosing, false, key(Key::Up), same},
      {"frames Esc", selecting, false, key(Key::Esc),
       [](Flow) { return cleared("animation frame selection canceled"); }},
      {"frames q", selecting, false, ch(U'q'),
       [](Flow) { return cleared("animation frame selection canceled"); }},
      {"frames c makes no composition", selecting, false, ch(U'c'), same},
      {"frames PageUp", selecting, false, key(Key::PageUp), same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphsProject p;
    start_flow(p.app, c.start);
    // Corrects the flag that start_flow turned on, so that it is true only for rows starting in
    // the frame selection. Otherwise the Enter row on choosing a type could not show that the key
    // sets it.
    p.app.selecting_frames = std::holds_alternative<State::SelectingFrames>(c.start.state);
    // Declared outside the if so that the sending end lives until the key has been handled; as a
    // local of that block it would be destroyed before the call.
    std::optional<Sender<MediaImportOutcome>> import_job;
    if (c.import_running) {
      auto [tx, rx] = make_channel<MediaImportOutcome>();
      import_job.emplace(std::move(tx));
      p.app.media_import_task.receiver.emplace(std::move(rx));
    }
    const Manifest manifest = p.on_disk();
    // Must be computed before the key is handled, as the handler changes the app that flow()
    // reads.
    const Flow expected = c.expect(flow(p.app));
    ASSERT_OK(handle_glyph_key(p.app, c.key));
    EXPECT_EQ(flow(p.app), expected);
    // None of the keys in the table may write to the project, "c" and PageUp included.
    EXPECT_EQ(p.on_disk(), manifest);
  }
}

TEST(AnimationPopupKeys, SpaceTogglesOnlyFramesOfThisFlow) {
  GlyphsProject p;
  start_flow(p.app, State{State::SelectingFrames{AnimationType::Standard}});
  // a.png is not in imported_frame_set, so Space refuses it with a message and leaves the draft as
  // it was.
  p.select_glyph("a.png");
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  EXPECT_EQ(p.app.status, "only media imported in this animation flow can be used as frames");
  EXPECT_EQ(p.app.animation_frames, std::vector<std::string>{"walk_01.png"});

  p.select_frame("walk_02.png");
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  EXPECT_EQ(p.app.animation_frames, (std::vector<std::string>{"walk_01.png", "walk_02.png"}));
  EXPECT_EQ(p.app.animation_frame_set, (std::set<std::string>{"walk_01.png", "walk_02.png"}));
  p.select_frame("walk_01.png");
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  EXPECT_EQ(p.app.animation_frames, std::vector<std::string>{"walk_02.png"});
  // The cursor is still on walk_01, which the previous Space removed, so this one adds it again.
  // It goes to the end and not back to its old place: the order becomes walk_02, walk_01.
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  EXPECT_EQ(p.app.animation_frames, (std::vector<std::string>{"walk_02.png", "walk_01.png"}));
  p.select_frame("walk_02.png");
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  p.select_frame("walk_01.png");
  ASSERT_OK(handle_glyph_key(p.app, ch(U' ')));
  EXPECT_TRUE(p.app.animation_frames.empty());
  EXPECT_TRUE(p.app.animation_frame_set.empty());

  // Clears the message left by earlier keys, so that the one checked next must come from Enter.
  // With no frames picked, Enter keeps the flow in the selection.
  p.app.status.reset();
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Enter)));
  EXPECT_EQ(p.app.status, "select at least one frame");
  EXPECT_TRUE(std::holds_alternative<State::SelectingFrames>(p.app.animation_setup.state));
  EXPECT_TRUE(p.app.selecting_frames);
}

TEST(AnimationPopupKeys, TheCursorMovesOverTheListWhileFramesArePicked) {
  GlyphsProject p;
  start_flow(p.app, State{State::SelectingFrames{AnimationType::Standard}});
  // Up on the first row stays there and keeps the focus on the list. Then "j" and Down go from 0
  // to 2, and "k" back to 1.
  p.app.selected_row = 0;
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Up)));
  EXPECT_EQ(p.app.selected_row, 0u);
  EXPECT_EQ(p.app.glyphs_focus, GlyphsFocus::List);
  ASSERT_OK(handle_glyph_key(p.app, ch(U'j')));
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Down)));
  EXPECT_EQ(p.app.selected_row, 2u);
  ASSERT_OK(handle_glyph_key(p.app, ch(U'k')));
  EXPECT_EQ(p.app.selected_row, 1u);
  // Row 15 is the last of the fixture's list, so Down stops there and does not wrap to the top.
  p.app.selected_row = 15;
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Down)));
  EXPECT_EQ(p.app.selected_row, 15u);
}

TEST(AnimationPopupKeys, EnterWithFramesOpensTheConfiguration) {
  GlyphsProject p;
  start_flow(p.app, State{State::SelectingFrames{AnimationType::Grid}});
  // Picked in reverse on purpose: the setup must list walk_01 before walk_02, so the order of
  // picking does not survive Enter. The name walk_anim is filled in by the same key.
  p.app.animation_frames = {"walk_02.png", "walk_01.png"};
  p.app.animation_frame_set = {"walk_01.png", "walk_02.png"};
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Enter)));
  EXPECT_FALSE(p.app.selecting_frames);
  // Points into the app's variant, so it is valid only until the state changes again.
  const auto* configure = std::get_if<State::Configure>(&p.app.animation_setup.state);
  ASSERT_NE(configure, nullptr);
  EXPECT_EQ(configure->setup.animation_type, AnimationType::Grid);
  EXPECT_EQ(configure->setup.frames, (std::vector<std::string>{"walk_01.png", "walk_02.png"}));
  EXPECT_EQ(configure->setup.name, "walk_anim");
}

TEST(AnimationPopupKeys, ConfigurationKeysGoToItsPopUp) {
  GlyphsProject p;
  AnimationSetup setup;
  setup.frames = {"walk_01.png"};
  setup.name = "w";
  p.app.animation_setup.state = State::Configure{setup};
  // Puts the cursor on a plain glyph, so that "c" and PageUp would have something to act on if
  // they got past the pop-up.
  p.select_glyph("a.png");
  const Manifest manifest = p.on_disk();
  // Not the action keys of the page: no composition, no threshold.
  ASSERT_OK(handle_glyph_key(p.app, ch(U'c')));
  ASSERT_OK(handle_glyph_key(p.app, key(Key::PageUp)));
  EXPECT_EQ(p.on_disk(), manifest);
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Esc)));
  EXPECT_EQ(p.app.animation_setup, State{});
  EXPECT_EQ(p.app.status, "animation configuration canceled");
  // Esc closes the pop-up only; the program keeps running.
  EXPECT_FALSE(p.app.quit);
}

TEST(AnimationPopupKeys, GridPopUpKeepsItsEditedDraftUntilClosed) {
  GlyphsProject p;
  p.app.grid_config =
      GridConfigDraft{"a.png", 2, 2, BleedLevel::Weak, BleedLevel::Off, GridKnob::Rows};
  // Rows has the focus, so Up takes it from 2 to 3. The draft sits in the app's grid_config, and
  // the edited value has to be there after the key returns.
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Up)));
  ASSERT_TRUE(p.app.grid_config);
  EXPECT_EQ(p.app.grid_config->rows, 3u);
  // The page's own keys do not reach it: "c" and PageUp change nothing.
  const Manifest manifest = p.on_disk();
  ASSERT_OK(handle_glyph_key(p.app, ch(U'c')));
  ASSERT_OK(handle_glyph_key(p.app, key(Key::PageUp)));
  EXPECT_EQ(p.on_disk(), manifest);
  ASSERT_OK(handle_glyph_key(p.app, key(Key::Esc)));
  // An empty optional means that the pop-up is closed, so the edited count of 3 is dropped with
  // it.
  EXPECT_FALSE(p.app.grid_config);
  EXPECT_EQ(p.app.status, "grid configuration canceled");
  EXPECT_FALSE(p.app.quit);
}

}  // namespace
}  // namespace tallowick
