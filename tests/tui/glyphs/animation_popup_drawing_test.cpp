/*
 * Checks what draw_animation_popup puts on screen for the states of the animation flow. The tests
 * set fields of a TuiApp, and draw_popup renders it into a buffer in memory, so no terminal takes
 * part. popup_rows then reduces the buffer to the text inside the border, which is compared with
 * literal rows, while colours are checked on the buffer itself. Rows are compared after wrapping,
 * so the expected strings depend on the buffer size: 60 by 16 unless a test asks for another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "support/screen_text.h"
#include "tui/glyphs/popup_drawing.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::Look;
using testing::screen_dump;
using testing::TextHasLook;

// The pop-up's area leaves two columns free at each side and one row above and below: in 60 by 16
// it covers columns 2 to 57 and rows 1 to 14. popup_rows has the same offsets built in, so the two
// must change together.
term::Buffer draw_popup(const TuiApp& app, int width = 60, int height = 16) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  for (int y = 0; y < height; ++y) {
    // The dots make untouched cells visible: a dot missing outside the area, or one left inside
    // the border, shows up in the comparisons, where a blank would not.
    for (int x = 0; x < width; ++x) buffer.at(x, y).symbol = '.';
  }
  term::Frame frame(buffer);
  draw_animation_popup(frame, app, term::Rect{2, 1, width - 4, height - 2}, Color::Cyan,
                       Color::DarkGray);
  return buffer;
}

// The rows inside the pop-up's border (drawn at (2, 1)), without their
// trailing spaces, up to the last row holding anything.
std::vector<std::string> popup_rows(const term::Buffer& buffer) {
  std::vector<std::string> rows;
  // Two free columns and one border column at each side take 6, so a buffer of 60 gives rows of 54
  // columns. The loop skips the top and bottom borders in the same way: rows 2 to 13 of 16.
  const int width = buffer.area().width - 6;
  for (int y = 2; y + 2 < buffer.area().height; ++y) {
    std::string row = buffer.row_text(y, 3, width);
    // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Rows and cols differ, and so do the two bleeds, so a mix-up between them would change the text.
// The grid values are filled in for a standard animation too, which lets the tests show that the
// pop-up leaves them out.
AnimationSetup configured_setup(AnimationType type, AnimationKnob field) {
  AnimationSetup setup;
  setup.name = "walk_anim";
  setup.frames = {"walk_01.png", "walk_02.png", "walk_03.png"};
  setup.animation_type = type;
  setup.field = field;
  setup.fps = 12;
  setup.rows = 3;
  setup.cols = 4;
  setup.horizontal_bleed = BleedLevel::Strong;
  setup.vertical_bleed = BleedLevel::Off;
  return setup;
}

// A default app has no animation flow open, so the call must draw nothing, not even the border.
TEST(AnimationPopup, InactiveLeavesTheAreaUntouched) {
  const TuiApp app;
  const term::Buffer screen = draw_popup(app);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(screen.row_text(y, 0, 60), std::string(60, '.'));
}

TEST(AnimationPopup, LinesOfEachState) {
  struct Case {
    std::string name;
    AnimationSetupState state;
    std::vector<std::string> expected;
  };
  // Text wraps at the 54 inner columns: the hint on choosing breaks after 49, because " cancel."
  // would take it to 57. The brackets replace blanks, so Standard and Grid stay in the same
  // columns whichever of them is highlighted.
  const std::vector<Case> cases = {
      {"choosing, standard highlighted",
       {AnimationSetupState::ChoosingType{AnimationType::Standard}},
       {"Choose animation type", "", "  [Standard]    Grid", "",
        "Left/Right to choose, Enter to continue, q/Esc to", "cancel."}},
      {"choosing, grid highlighted",
       {AnimationSetupState::ChoosingType{AnimationType::Grid}},
       {"Choose animation type", "", "   Standard    [Grid]", "",
        "Left/Right to choose, Enter to continue, q/Esc to", "cancel."}},
      {"importing",
       {AnimationSetupState::ImportingFrames{}},
       {"Importing animation frames", "", "  ╭──  ──  ──  ──  ──  ──  ╮",
        "  │    DRAG/PASTE MEDIA    │", "  ╰──  ──  ──  ──  ──  ──  ╯",
        "Press Enter when done, q/Esc to cancel.", "Current draft frames: 2"}},
      {"selecting standard frames",
       {AnimationSetupState::SelectingFrames{AnimationType::Standard}},
       {"Selecting Standard animation frames", "",
        "Space toggles selected imported glyph row as frame.",
        "Enter to configure, q/Esc to cancel.", "Current draft frames: 2"}},
      {"selecting grid frames",
       {AnimationSetupState::SelectingFrames{AnimationType::Grid}},
       {"Selecting Grid animation frames", "",
        "Space toggles selected imported glyph row as frame.",
        "Enter to configure, q/Esc to cancel.", "Current draft frames: 2"}},
      {"configuring a standard animation",
       {AnimationSetupState::Configure{
           configured_setup(AnimationType::Standard, AnimationKnob::Fps)}},
       {"Configure standard animation", "", "Name: walk_anim", "[FPS: 12]", "Frames: 3",
        "Create animation", "Left/Right move focus, Up/Down adjust, Enter creates,",
        "q/Esc cancels."}},
      {"configuring a grid animation",
       {AnimationSetupState::Configure{
           configured_setup(AnimationType::Grid, AnimationKnob::HorizontalBleed)}},
       {"Configure grid animation", "", "Name: walk_anim", "FPS: 12", "Rows: 3", "Cols: 4",
        "[L/R bleed: STRONG]", "T/B bleed: OFF", "Frames: 3", "Create animation",
        "Left/Right move focus, Up/Down adjust, Enter creates,", "q/Esc cancels."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    // Two frames here against three in configured_setup tell the sources apart: importing and
    // selecting count the app's draft ("Current draft frames: 2"), while configuring counts the
    // frames of its own setup ("Frames: 3").
    app.animation_frames = {"walk_01.png", "walk_02.png"};
    app.animation_setup = c.state;
    const term::Buffer screen = draw_popup(app);
    SCOPED_TRACE(screen_dump(screen));
    EXPECT_EQ(popup_rows(screen), c.expected);
    EXPECT_EQ(screen.row_text(1, 2, 15), "╭ Animation ───");
    EXPECT_EQ(screen.row_text(14, 2, 2), "╰─");
    EXPECT_EQ(screen.row_text(0, 0, 60), std::string(60, '.')) << "only the area is drawn";
  }
}

TEST(AnimationPopup, TheFocusedLineIsBracketed) {
  // The index of a line is the numeric value of its knob, which the casts below rely on: 0 is FPS
  // and 5 the create button. Knob 3, for example, must give "[L/R bleed: STRONG]" and leave the
  // other five lines plain.
  const char* grid_lines[] = {"FPS: 12",           "Rows: 3",        "Cols: 4",
                              "L/R bleed: STRONG", "T/B bleed: OFF", "Create animation"};
  for (int field = 0; field <= 5; ++field) {
    SCOPED_TRACE(field);
    TuiApp app;
    app.animation_setup.state = AnimationSetupState::Configure{
        configured_setup(AnimationType::Grid, static_cast<AnimationKnob>(field))};
    const std::vector<std::string> rows = popup_rows(draw_popup(app));
    for (int line = 0; line <= 5; ++line) {
      const std::string text = grid_lines[line];
      // The search compares whole rows, so a bracket on one side only does not count.
      const bool bracketed = std::ranges::find(rows, "[" + text + "]") != rows.end();
      EXPECT_EQ(bracketed, line == field) << text;
    }
  }
  // A standard animation shows no grid knob, so those foci bracket nothing.
  for (int field = 1; field <= 4; ++field) {
    SCOPED_TRACE(field);
    TuiApp app;
    app.animation_setup.state = AnimationSetupState::Configure{
        configured_setup(AnimationType::Standard, static_cast<AnimationKnob>(field))};
    // popup_rows returns strings of its own, so the loop may outlive the temporary buffer; views
    // into that buffer would dangle.
    for (const std::string& row : popup_rows(draw_popup(app))) {
      EXPECT_FALSE(row.starts_with("[")) << row;
    }
  }
}

TEST(AnimationPopup, AnEmptyConfiguration) {
  TuiApp app;
  AnimationSetup setup;
  setup.field = AnimationKnob::Create;
  app.animation_setup.state = AnimationSetupState::Configure{setup};
  // "Name: " loses its trailing blank in popup_rows. The frame count is at row 4, as in the
  // standard layout, since a default setup shows no grid rows before it.
  const std::vector<std::string> rows = popup_rows(draw_popup(app));
  EXPECT_EQ(rows.at(2), "Name:");
  EXPECT_EQ(rows.at(4), "Frames: 0");
  EXPECT_EQ(rows.at(5), "[Create animation]");
}

TEST(AnimationPopup, TheLoadingLineWhileFramesImport) {
  const char* spinners[] = {"-", "\\", "|", "/"};
  for (uint8_t phase = 0; phase < 4; ++phase) {
    SCOPED_TRACE(phase);
    TuiApp app;
    app.animation_frames = {"a.png"};
    app.animation_setup.state = AnimationSetupState::ImportingFrames{};
    auto [sender, receiver] = make_channel<MediaImportOutcome>();
    // A held receiver marks the import as running: the loading line then replaces both the drop
    // box and the hint about Enter. The sender stays in scope until the drawing is done.
    app.media_import_task.receiver.emplace(std::move(receiver));
    app.media_import_task.spinner_phase = phase;
    EXPECT_EQ(
        popup_rows(draw_popup(app)),
        (std::vector<std::string>{"Importing animation frames", "",
                                  std::string(spinners[phase]) + " Loading animation frames...",
                                  "Current draft frames: 1"}));
  }
}

TEST(AnimationPopup, Styles) {
  TuiApp app;
  app.animation_setup.state = AnimationSetupState::ImportingFrames{};
  const term::Buffer screen = draw_popup(app);
  SCOPED_TRACE(screen_dump(screen));
  EXPECT_TRUE(TextHasLook(screen, " Animation ", Look{Color::Cyan, std::nullopt, Modifier::NONE}));
  // The corner at column 2, row 1 keeps the border's colour although the title beside it has the
  // accent colour.
  EXPECT_TRUE(testing::CellsHaveLook(screen, {2, 1}, 1,
                                     Look{Color::DarkGray, std::nullopt, Modifier::NONE}));
  EXPECT_TRUE(TextHasLook(screen, "Importing animation frames",
                          Look{Color::White, std::nullopt, Modifier::NONE}));
  EXPECT_TRUE(TextHasLook(screen, "╭──  ──", Look{Color::Cyan, std::nullopt, Modifier::NONE}));
  EXPECT_TRUE(TextHasLook(screen, "│", Look{Color::DarkGray, std::nullopt, Modifier::NONE}))
      << "the first one is the border";
  // The blanks belong to the checked text, so the bold accent must span the box from side to side:
  // 4 + 16 + 4 = 24 cells.
  EXPECT_TRUE(TextHasLook(screen, "    DRAG/PASTE MEDIA    ",
                          Look{Color::Cyan, std::nullopt, Modifier::BOLD}));
}

TEST(AnimationPopup, ANarrowAreaWrapsTheDropBoxAtItsBlanks) {
  TuiApp app;
  app.animation_setup.state = AnimationSetupState::ImportingFrames{};
  // A buffer of 24 by 14 leaves 18 columns and 10 rows inside the border. The top line of the drop
  // box is 28 wide: its fourth pair of dashes ends at 17 and the fifth would end at 21, so it
  // breaks between them. The tenth row is "Press Enter when"; the rest of the hint and the frame
  // count are cut off.
  const term::Buffer screen = draw_popup(app, 24, 14);
  SCOPED_TRACE(screen_dump(screen));
  EXPECT_EQ(popup_rows(screen),
            (std::vector<std::string>{"Importing", "animation frames", "", "  ╭──  ──  ──  ──",
                                      "──  ──  ╮", "  │    DRAG/PASTE", "MEDIA    │",
                                      "  ╰──  ──  ──  ──", "──  ──  ╯", "Press Enter when"}));
}

}  // namespace
}  // namespace tallowick
