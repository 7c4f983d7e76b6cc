/*
 * Draws the Glyphs page into an in-memory buffer and checks which box fills its right column: the
 * grid settings, the animation flow or, with neither open, the preview. The tests start from one
 * small project, open a flow by setting its state on the app instead of sending keys, then read
 * text and colours back from fixed cells. The content tests run at both terminal sizes of a shared
 * table; the flow-state test uses the narrow size's numbers directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_text.h"
#include "tui/glyph_entry_fixtures.h"
#include "tui/session/frame.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::find_text;
using testing::Look;
using testing::screen_dump;
using testing::TextHasLook;

// Leaves both flows closed, so a test that opens nothing gets the preview in the right column.
TuiApp page_project() {
  TuiApp app;
  app.active_manifest = "/w/p/tallowick.toml";
  app.config.animations = {testing::animation("walk", AnimationType::Standard, {"f1.png"})};
  app.glyph_entries = {testing::plain_entry("a.png"), testing::plain_entry("f1.png"),
                       testing::plain_entry("b.png")};
  app.view = View::Glyphs;
  app.tab_cursor = View::Glyphs;
  app.glyphs_focus = GlyphsFocus::List;
  return app;
}

term::Buffer draw_page(const TuiApp& app, int width, int height) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_frame(frame, app);
  return buffer;
}

// Where the right column of the Glyphs page lies: on a 96 x 40 terminal 62
// columns from column 34, rows 3 to 38; on a 200 x 60 one (content 148 wide
// from column 26, the page cut to 45 rows) 96 columns from column 78, rows 3
// to 47.
struct Column {
  // Width and height are the terminal's; the other four are zero-based cells, both ends included,
  // so 34 to 95 makes 62 columns with 60 inside the border.
  int width;
  int height;
  int left;
  int right;  // the last column
  int top;
  int bottom;  // the last row
};
const Column kColumns[] = {{96, 40, 34, 95, 3, 38}, {200, 60, 78, 173, 3, 47}};

TEST(GlyphsPagePopUps, TheGridBoxTakesTheRightColumn) {
  for (const Column& c : kColumns) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TuiApp app = page_project();
    // The values all differ, so a swapped pair would show: 4 rows, 2 columns, weak left/right and
    // strong top/bottom bleed. The last one puts the focus on the top/bottom knob, which the
    // highlight checks below rely on.
    app.grid_config = GridConfigDraft{
        "sheets/a.png", 4, 2, BleedLevel::Weak, BleedLevel::Strong, GridKnob::VerticalBleed};
    // An animation flow left open underneath does not show while the grid box is up.
    app.animation_setup.state = AnimationSetupState::ImportingFrames{};
    const term::Buffer screen = draw_page(app, c.width, c.height);
    SCOPED_TRACE(screen_dump(screen));
    EXPECT_EQ(screen.row_text(c.top, c.left, 22), "╭ Grid Configuration ─");
    EXPECT_EQ(screen.row_text(c.bottom, c.right, 1), "╯");
    // Only the file name of "sheets/a.png" is shown.
    EXPECT_EQ(screen.row_text(c.top + 3, c.left + 1, 33), "   Configuring grid for: a.png   ");
    if (c.width == 200) {
      EXPECT_TRUE(TextHasLook(screen, " Top/bottom bleed ",
                              Look{Color::Black, Color::Cyan, Modifier::BOLD}));
      EXPECT_TRUE(TextHasLook(screen, "STRONG", Look{Color::Yellow, Color::Cyan, Modifier::BOLD}));
    } else {
      // A band of 56 columns: the longest names give up their ends, the
      // values all show whole.
      EXPECT_EQ(screen.row_text(c.top + 4, c.left + 1, 60),
                "   Rows: 4  Cols: 2  Left WEAK  Top STRONG    Create Grid   ");
    }
    EXPECT_TRUE(testing::CellsHaveLook(screen, {c.right, c.top + 1}, 1,
                                       Look{Color::DarkGray, std::nullopt, Modifier::NONE}))
        << "the border is muted";
    EXPECT_FALSE(find_text(screen, " Preview ").has_value());
    EXPECT_FALSE(find_text(screen, " Animation ").has_value());
    EXPECT_TRUE(find_text(screen, " Glyphs ").has_value()) << "the list stays";
  }
}

TEST(GlyphsPagePopUps, TheAnimationPopUpTakesTheRightColumn) {
  for (const Column& c : kColumns) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TuiApp app = page_project();
    AnimationSetup setup;
    setup.name = "walk_anim";
    setup.frames = {"f1.png"};
    setup.animation_type = AnimationType::Grid;
    setup.field = AnimationKnob::Rows;
    app.animation_setup.state = AnimationSetupState::Configure{setup};
    const term::Buffer screen = draw_page(app, c.width, c.height);
    SCOPED_TRACE(screen_dump(screen));
    EXPECT_EQ(screen.row_text(c.top, c.left, 13), "╭ Animation ─");
    EXPECT_EQ(screen.row_text(c.bottom, c.right, 1), "╯");
    // The test sets only the name, the frame, the type and the focused field; FPS, rows, columns
    // and bleeds are the defaults of AnimationSetup, so changing those changes this list.
    std::vector<std::string> lines = {
        "Configure grid animation",
        "",
        "Name: walk_anim",
        "FPS: 8",
        "[Rows: 2]",
        "Cols: 2",
        "L/R bleed: WEAK",
        "T/B bleed: OFF",
        "Frames: 1",
        "Create animation",
        "Left/Right move focus, Up/Down adjust, Enter creates, q/Esc cancels."};
    if (c.width == 96) {  // 60 columns inside: the hint wraps
      // The whole hint takes 68 columns; up to "q/Esc" it takes 59, the last break that fits in
      // 60. The wide column has 94 inside, so there it stays on one line.
      lines.back() = "Left/Right move focus, Up/Down adjust, Enter creates, q/Esc";
      lines.push_back("cancels.");
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string row =
          screen.row_text(c.top + 1 + static_cast<int>(i), c.left + 1, c.right - c.left - 1);
      // Cuts the padding up to the border. On a blank row find_last_not_of gives npos, and npos +
      // 1 wraps to 0, so the row becomes the empty string expected after the heading.
      row.erase(row.find_last_not_of(' ') + 1);
      EXPECT_EQ(row, lines[i]);
    }
    EXPECT_TRUE(TextHasLook(screen, "[Rows: 2]", Look{Color::White, std::nullopt, Modifier::NONE}));
    EXPECT_FALSE(find_text(screen, " Preview ").has_value());
  }
}

TEST(GlyphsPagePopUps, EveryOpenFlowStateShowsThePopUp) {
  const AnimationSetupState states[] = {
      {AnimationSetupState::ChoosingType{}},
      {AnimationSetupState::ImportingFrames{}},
      {AnimationSetupState::SelectingFrames{}},
  };
  for (const AnimationSetupState& state : states) {
    SCOPED_TRACE(state.state.index());
    TuiApp app = page_project();
    app.animation_setup = state;
    const term::Buffer screen = draw_page(app, 96, 40);
    EXPECT_EQ(screen.row_text(3, 34, 13), "╭ Animation ─") << screen_dump(screen);
  }
  // The counterpart: with no flow open, the same cells hold the preview's title.
  TuiApp app = page_project();
  const term::Buffer screen = draw_page(app, 96, 40);
  EXPECT_EQ(screen.row_text(3, 34, 11), "╭ Preview ─") << screen_dump(screen);
}

}  // namespace
}  // namespace tallowick
