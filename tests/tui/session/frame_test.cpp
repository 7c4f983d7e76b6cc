/*
 * Draws complete frames from a TuiApp into in-memory buffers and compares the rows and the look of
 * single cells with expected ones. The tests follow the frame from the size gate through the
 * centred content area to its bands: tab bar, page, key hints and the optional debug panel. Two
 * pure helpers, for tab titles and preview controls, are checked without drawing. The full-repaint
 * test runs in a child process, because its switch has to be set before the first frame of a
 * process is drawn.
 */
#include "tui/session/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_text.h"
#include "term/width.h"
#include "tui/glyphs/keys.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::CellPos;
using testing::CellsHaveLook;
using testing::find_in_row;
using testing::find_text;
using testing::Look;
using testing::screen_dump;
using testing::screen_rows;
using testing::TextHasLook;

// Each call starts from a new buffer of default cells, so nothing from an earlier frame can hide a
// cell that was not drawn.
term::Buffer draw(const TuiApp& app, int width, int height) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_frame(frame, app);
  return buffer;
}

// Needed because the string constructor repeats a single char, while "─" is three bytes long. A
// count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `text` centred in `width` cells as the paragraphs place it: the odd cell on
// the right.
std::string centred(const std::string& text, int width) {
  // Measures cells, not bytes, so arrows in the text don't shift it. "Terminal too small" has 18
  // cells, so in 93 the pad of 75 splits into 37 left and 38 right. The text must not be wider
  // than the width, as a negative pad would become a huge count.
  int pad = width - term::display_width(text);
  return std::string(pad / 2, ' ') + text + std::string(pad - pad / 2, ' ');
}

TEST(DrawFrame, SmallTerminalsShowOnlyTheTooSmallScreen) {
  struct Size {
    // The first size is one column short, the second one row short, and the third is too small
    // both ways.
    int width;
    int height;
  } sizes[] = {{95, 40}, {96, 39}, {40, 30}};
  TuiApp app;
  for (const Size& s : sizes) {
    const std::string current = std::to_string(s.width) + "x" + std::to_string(s.height);
    SCOPED_TRACE(current);
    term::Buffer screen = draw(app, s.width, s.height);
    std::vector<std::string> rows = screen_rows(screen);
    // The cells between the two side borders. The title takes 11 of them on the top row, hence
    // inner - 11 dashes there.
    const int inner = s.width - 2;
    const std::string blank = "│" + std::string(inner, ' ') + "│";
    std::vector<std::string> expected{
        "╭ tallowick " + repeat("─", inner - 11) + "╮",
        blank,
        "│" + centred("Terminal too small", inner) + "│",
        blank,
        "│" + centred("Need at least 96x40 (W x H)", inner) + "│",
        "│" + centred("Current: " + current, inner) + "│",
        blank,
        "│" + centred("Resize terminal to continue.", inner) + "│",
        "│" + centred("Press q or Esc to quit.", inner) + "│",
    };
    // Rows 0 to 8 are listed above; blank rows fill the box down to the one before its bottom
    // border.
    for (int y = 9; y < s.height - 1; ++y) expected.push_back(blank);
    expected.push_back("╰" + repeat("─", inner) + "╯");
    EXPECT_EQ(rows, expected) << screen_dump(screen);

    EXPECT_TRUE(TextHasLook(screen, " tallowick ", Look{Color::Cyan, {}, Modifier::BOLD}));
    EXPECT_TRUE(CellsHaveLook(screen, {0, 0}, 1, Look{Color::DarkGray, {}, Modifier::NONE}));
    EXPECT_TRUE(TextHasLook(screen, "Terminal too small", Look{Color::Yellow, {}, Modifier::BOLD}));
    EXPECT_TRUE(TextHasLook(screen, "Current: ", Look{Color::Reset, {}, Modifier::NONE}));
    EXPECT_TRUE(TextHasLook(screen, "Resize terminal to continue.", Look{Color::DarkGray, {}, {}}));
    EXPECT_TRUE(TextHasLook(screen, "Press q or Esc to quit.", Look{Color::DarkGray, {}, {}}));
  }
}

TEST(DrawFrame, TheGateCutsWhatDoesNotFitAndSurvivesDegenerateSizes) {
  TuiApp app;
  // Narrow: the centred lines wrap; short: the lines past the box are cut.
  term::Buffer narrow = draw(app, 12, 6);
  // Twelve columns leave 10 inside the box, so the 11-cell title loses its last blank and
  // "Terminal too small" wraps after its first word.
  EXPECT_EQ(screen_rows(narrow)[0], "╭ tallowick╮");
  EXPECT_EQ(screen_rows(narrow)[2], "│ Terminal │");
  EXPECT_EQ(screen_rows(narrow)[5], "╰──────────╯");
  // No cells at all, a single cell, a box without an inside, a single row and a single column.
  // Getting through the drawing is the real test; the area check only confirms the buffer kept its
  // size.
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {2, 2}, {96, 1}, {1, 40}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    term::Buffer screen = draw(app, w, h);
    EXPECT_EQ(screen.area().area(), w * h);
  }
}

TEST(DrawFrame, FromTheSmallestSizeOnTheInterfaceFillsTheContentArea) {
  TuiApp app;
  term::Buffer screen = draw(app, 96, 40);
  EXPECT_FALSE(find_text(screen, "Terminal too small"));
  std::vector<std::string> rows = screen_rows(screen);
  // The corner, the 11-cell name and the 8-cell version make 20 cells; 75 dashes and the other
  // corner fill up the 96.
  EXPECT_EQ(rows[0], "╭ tallowick  v0.1.5 " + repeat("─", 75) + "╮");
  EXPECT_EQ(rows[2], "╰" + repeat("─", 94) + "╯");
  // Three bands at height 40: tabs 0-2, page 3-38, hints 39.
  EXPECT_EQ(find_in_row(screen, 39, " Tab panel  "), 23);
  EXPECT_EQ(find_in_row(screen, 3 + 4, "╭ Tallowick projects "), 0);
}

TEST(DrawFrame, CentresTheContentAreaWithTheOddCellRightAndBelow) {
  // The content area stops growing at 148 x 92 and half of the rest, rounded down, goes left and
  // above. 200 x 100 gives 52 / 2 = 26 and 8 / 2 = 4, while 149 x 93 has one spare cell each way
  // and stays at 0, 0.
  struct Case {
    int width, height;
    int left, top;
  } cases[] = {{200, 100, 26, 4}, {149, 93, 0, 0}, {148, 92, 0, 0}, {151, 95, 1, 1}};
  TuiApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    term::Buffer screen = draw(app, c.width, c.height);
    std::vector<std::string> rows = screen_rows(screen);
    // The tab bar's box spans the 148 columns; the hint line is the 92nd row.
    EXPECT_EQ(find_in_row(screen, c.top, "╭ tallowick "), c.left);
    EXPECT_EQ(screen.at(c.left + 147, c.top).symbol, "╮");
    EXPECT_TRUE(find_in_row(screen, c.top + 91, " Tab panel  "));
    // Nothing outside the content area.
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        if (x >= c.left && x < c.left + 148 && y >= c.top && y < c.top + 92) continue;
        // ASSERT stops at the first wrong cell, where EXPECT could report thousands. Cells outside
        // the area equal a default cell only while the full repaint is off.
        ASSERT_EQ(screen.at(x, y), term::Cell{}) << "at " << x << ", " << y;
      }
    }
  }
}

TEST(DrawFrame, TabBarShowsItsThreeFocusStates) {
  const Look cyan_bold{Color::Cyan, Color::Reset, Modifier::BOLD};
  const Look white{Color::White, Color::Reset, Modifier::NONE};
  const Look on_cyan{Color::Black, Color::Cyan, Modifier::BOLD};
  const Look on_yellow{Color::Black, Color::Yellow, Modifier::BOLD};
  // The cursor counts only while the bar has the focus: the first two cases put it on the other
  // tab and it leaves no trace. With focus, the cursor's tab is black on yellow, and the current
  // view's tab turns cyan and bold only if the cursor is on the other one.
  struct Case {
    const char* name;
    View view;
    bool bar_focused;
    View cursor;
    Look home, glyphs;
  } cases[] = {
      {"home page, bar not focused", View::Welcome, false, View::Glyphs, on_cyan, white},
      {"glyphs page, bar not focused", View::Glyphs, false, View::Welcome, white, on_cyan},
      {"home page, cursor on glyphs", View::Welcome, true, View::Glyphs, cyan_bold, on_yellow},
      {"glyphs page, cursor on home", View::Glyphs, true, View::Welcome, on_yellow, cyan_bold},
      {"home page, cursor on home", View::Welcome, true, View::Welcome, on_yellow, white},
      {"glyphs page, cursor on glyphs", View::Glyphs, true, View::Glyphs, white, on_yellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.view = c.view;
    app.tab_cursor = c.cursor;
    // Each page keeps its own focus, so both are set and the case holds for whichever view is
    // drawn.
    app.welcome_focus = c.bar_focused ? WelcomeFocus::PanelTabs : WelcomeFocus::ProjectList;
    app.glyphs_focus = c.bar_focused ? GlyphsFocus::PanelTabs : GlyphsFocus::List;
    term::Buffer screen = draw(app, 96, 40);
    EXPECT_EQ(screen_rows(screen)[1], "│  1 Home    2 Glyphs " + std::string(73, ' ') + "│");
    // The Home title fills columns 2 to 9 and the Glyphs title columns 12 to 21, blanks at their
    // ends included. The columns tested next, 1, 10, 11 and 22, are the padding around them.
    EXPECT_TRUE(CellsHaveLook(screen, {2, 1}, 8, c.home));
    EXPECT_TRUE(CellsHaveLook(screen, {12, 1}, 10, c.glyphs));
    // The padding around the titles is never highlighted; the box is White.
    for (int x : {1, 10, 11, 22}) EXPECT_TRUE(CellsHaveLook(screen, {x, 1}, 1, white));
    EXPECT_TRUE(CellsHaveLook(screen, {0, 0}, 1, white));
    EXPECT_TRUE(CellsHaveLook(screen, {1, 0}, 11, cyan_bold));
    EXPECT_TRUE(CellsHaveLook(screen, {12, 0}, 8, Look{Color::DarkGray, {}, Modifier::NONE}));
  }
}

TEST(TabTitleLines, AccentsTheCurrentViewOnlyWhenTheCursorIsElsewhere) {
  const std::vector<std::string> titles{" 1 Home ", " 2 Glyphs "};
  const term::Style accent = term::fg(Color::Cyan).bold();
  const term::Style white = term::fg(Color::White);
  // The first argument is the index of the current view, the second that of the cursor. The
  // cursor's own title comes back plain white, so its highlight is not part of these lines.
  EXPECT_EQ(tab_title_lines(0, 1, Color::Cyan, titles),
            (std::vector<term::Line>{term::Line(term::Span(" 1 Home ", accent)),
                                     term::Line(term::Span(" 2 Glyphs ", white))}));
  EXPECT_EQ(tab_title_lines(1, 1, Color::Cyan, titles),
            (std::vector<term::Line>{term::Line(term::Span(" 1 Home ", white)),
                                     term::Line(term::Span(" 2 Glyphs ", white))}));
}

// The whole hint row and the look of its parts.
struct HintCase {
  const char* name;
  View view = View::Welcome;
  bool editing = false;
  bool renaming = false;
  bool deleting = false;
  // Each key is followed by the label at the same index, so both lists must have the same length.
  // The blanks that separate the hints belong to these strings.
  std::vector<std::string> keys;
  std::vector<std::string> labels;
};

// Editing, renaming and deleting share one confirm and cancel line. The delete confirmation
// replaces the page's own hints on Glyphs as well as on Home.
TEST(DrawFrame, KeyHintLineFollowsTheMode) {
  const std::vector<std::string> nav_keys{" Tab ", " ↑/↓ ", " Enter ", " q "};
  const std::vector<std::string> confirm_keys{" Enter ", " Esc "};
  const std::vector<std::string> confirm_labels{"confirm  ", "cancel"};
  std::vector<HintCase> cases{
      {"home",
       View::Welcome,
       false,
       false,
       false,
       nav_keys,
       {"panel  ", "navigate  ", "action  ", "quit"}},
      {"glyphs",
       View::Glyphs,
       false,
       false,
       false,
       nav_keys,
       {"panel  ", "glyph  ", "expand  ", "quit"}},
      {"editing", View::Welcome, true, false, false, confirm_keys, confirm_labels},
      {"renaming", View::Welcome, false, true, false, confirm_keys, confirm_labels},
      {"delete confirmation", View::Welcome, false, false, true, confirm_keys, confirm_labels},
      {"delete confirmation on glyphs", View::Glyphs, false, false, true, confirm_keys,
       confirm_labels},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.view = c.view;
    app.editing = c.editing;
    if (c.renaming) app.renaming = term::TextInput("demo");
    // Selection 0 is a real choice, not "off": having a value is what opens the confirmation.
    if (c.deleting) app.delete_confirm_selection = 0;
    term::Buffer screen = draw(app, 96, 40);
    std::string text;
    for (std::size_t i = 0; i < c.keys.size(); ++i) text += c.keys[i] + c.labels[i];
    EXPECT_EQ(screen_rows(screen)[39], centred(text, 96));
    // Starts at the left padding of the centred line and then moves on by cells, key and label in
    // turn. " ↑/↓ " is 5 cells but 9 bytes, so string lengths would drift.
    int x = (96 - term::display_width(text)) / 2;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_TRUE(CellsHaveLook(screen, {x, 39}, term::display_width(c.keys[i]),
                                Look{Color::Cyan, Color::Reset, Modifier::NONE}));
      x += term::display_width(c.keys[i]);
      EXPECT_TRUE(CellsHaveLook(screen, {x, 39}, term::display_width(c.labels[i]),
                                Look{Color::DarkGray, Color::Reset, Modifier::NONE}));
      x += term::display_width(c.labels[i]);
    }
  }
}

TEST(DrawFrame, KeyHintLineEndsWithTheStatusAndTheFontTaskSpinner) {
  const std::string home = " Tab panel   ↑/↓ navigate   Enter action   q quit";
  // A target makes the task an uninstall, drawn in light red with the spinner running backwards;
  // without one it is an install in yellow. Phase 3 therefore shows "/" for the install and "-"
  // for the uninstall. In the first tail the bar after "boom" is the separator and the next one is
  // the spinner frame.
  struct Case {
    const char* name;
    std::optional<std::string> status;
    bool busy;
    std::optional<std::filesystem::path> target;
    uint8_t phase;
    std::string tail;
    Color spinner_colour;
  } cases[] = {
      {"status and uninstall", "boom", true, "/fonts/a.ttf", 1, " | boom | | removing font...",
       Color::LightRed},
      {"install at phase 0", std::nullopt, true, std::nullopt, 0, " | - installing font...",
       Color::Yellow},
      {"install at phase 3", std::nullopt, true, std::nullopt, 3, " | / installing font...",
       Color::Yellow},
      {"uninstall at phase 3", std::nullopt, true, "/fonts/a.ttf", 3, " | - removing font...",
       Color::LightRed},
      {"status only", "font already absent: a.ttf", false, std::nullopt, 0,
       " | font already absent: a.ttf", Color::Reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.status = c.status;
    if (c.busy) {
      // The held receiver is what marks the task as running. The sender ends with this block,
      // before the frame is drawn, and the spinner shows all the same.
      auto [sender, receiver] = make_channel<FontTaskOutcome>();
      app.install_task.receiver = std::move(receiver);
      app.install_task.target = c.target;
      app.install_task.spinner_phase = c.phase;
    }
    term::Buffer screen = draw(app, 96, 40);
    std::string row = screen_rows(screen)[39];
    EXPECT_EQ(row, centred(home + c.tail, 96));
    if (c.status) {
      EXPECT_TRUE(TextHasLook(screen, *c.status, Look{Color::LightRed, {}, Modifier::NONE}));
    }
    // The hints contain no bar, so the first match is the separator right after them.
    std::optional<int> bar = find_in_row(screen, 39, " | ");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(CellsHaveLook(screen, {*bar, 39}, 3, Look{Color::DarkGray, {}, Modifier::NONE}));
    if (c.busy) {
      // For the install at phase 0 this leaves "- installing font...", the frame and its words,
      // which share one colour.
      std::string spinner = c.tail.substr(c.tail.rfind(" | ") + 3);
      std::optional<int> x = find_in_row(screen, 39, spinner);
      ASSERT_TRUE(x);
      EXPECT_TRUE(CellsHaveLook(screen, {*x, 39}, term::display_width(spinner),
                                Look{c.spinner_colour, {}, Modifier::NONE}));
    }
  }
}

TEST(DrawFrame, StatusControlCharactersNeverReachTheHintLine) {
  TuiApp app;
  // Escape, tab, carriage return, newline and the two-byte control U+009B are dropped without a
  // blank in their place, so "x\tname" becomes "xname". The printable rest of a sequence, such as
  // "[2J", stays. The literal is split because the digits of "31m" would otherwise be read as part
  // of the hex escape.
  app.status =
      "failed to read /p/\x1b[2Jx\tname\r\n: \xc2\x9b"
      "31m";
  const std::string hints = " Tab panel   ↑/↓ navigate   Enter action   q quit";
  EXPECT_EQ(screen_rows(draw(app, 96, 40))[39],
            centred(hints + " | failed to read /p/[2Jxname: 31m", 96));
}

// The eight rows come out of the page band, which shrinks from 36 rows to 28; the tab bar and the
// hint line keep their heights.
TEST(DrawFrame, DebugPanelTakesEightRowsBelowTheHintLine) {
  TuiApp app;
  app.debug_mode = true;
  term::Buffer screen = draw(app, 96, 40);
  std::vector<std::string> rows = screen_rows(screen);
  // Four bands at height 40: tabs 0-2, page 3-30, hints 31, debug 32-39.
  EXPECT_TRUE(find_in_row(screen, 31, " Tab "));
  EXPECT_EQ(rows[32], "╭ Debug Log " + repeat("─", 83) + "╮");
  EXPECT_EQ(rows[33], "│no debug pipeline logs yet" + std::string(68, ' ') + "│");
  for (int y = 34; y < 39; ++y) EXPECT_EQ(rows[y], "│" + std::string(94, ' ') + "│");
  EXPECT_EQ(rows[39], "╰" + repeat("─", 94) + "╯");
  EXPECT_TRUE(CellsHaveLook(screen, {1, 32}, 11, Look{Color::Cyan, {}, Modifier::NONE}));
  EXPECT_TRUE(CellsHaveLook(screen, {0, 32}, 1, Look{Color::DarkGray, {}, Modifier::NONE}));
  EXPECT_TRUE(TextHasLook(screen, "no debug pipeline logs yet", Look{Color::DarkGray, {}, {}}));

  // The page band is eight rows shorter: the Home page's bottom panel area
  // ends above the hint line.
  app.debug_mode = false;
  EXPECT_TRUE(find_in_row(draw(app, 96, 40), 39, " Tab "));
}

TEST(DrawFrame, DebugPanelShowsTheLogPathAndLinesWithoutControlCharacters) {
  TuiApp app;
  app.debug_mode = true;
  app.pipeline_log_path = "/p/debug/pipeline.log";
  // Six lines fill the six inner rows of the panel exactly, so each can be checked in its own row.
  // "done" is a separate literal because its "d" is a hex digit and would extend the escape before
  // it.
  app.debug_log_lines = {"[1 #00001] build.start: a",
                         "red \x1b[31mtext\x1b[0m\tend\r",
                         "bell\x07 c1\xc2\x9b"
                         "done",
                         "4",
                         "5",
                         "6"};
  term::Buffer screen = draw(app, 96, 40);
  std::vector<std::string> rows = screen_rows(screen);
  EXPECT_EQ(rows[32], "╭ Debug Log (/p/debug/pipeline.log) " + repeat("─", 59) + "╮");
  // Pads to the 94 inner cells by display width and adds the side borders.
  auto inner = [](const std::string& s) {
    return "│" + s + std::string(94 - term::display_width(s), ' ') + "│";
  };
  EXPECT_EQ(rows[33], inner("[1 #00001] build.start: a"));
  EXPECT_EQ(rows[34], inner("red [31mtext[0mend"));
  EXPECT_EQ(rows[35], inner("bell c1done"));
  EXPECT_EQ(rows[38], inner("6"));
  EXPECT_TRUE(CellsHaveLook(screen, {1, 33}, 94, Look{Color::Gray, {}, Modifier::NONE}));
  // No cell of the whole screen holds a control character.
  for (const term::Cell& cell : screen.content()) {
    // The byte test lets UTF-8 text through, since its bytes are 0x80 and above. For the same
    // reason it can't see U+009B, which needs the search of its own below.
    for (unsigned char ch : cell.symbol) ASSERT_TRUE(ch >= 0x20 && ch != 0x7F);
    ASSERT_EQ(cell.symbol.find("\xc2\x9b"), std::string::npos);
  }
}

TEST(DrawFrame, LongDebugLinesWrapAndTheFirstRowsShow) {
  TuiApp app;
  app.debug_mode = true;
  // The 100 letters wrap into 94 and 6, so the six lines need seven rows. Only six exist; the
  // panel keeps the first ones, and "6" is cut off.
  app.debug_log_lines = {std::string(100, 'a'), "2", "3", "4", "5", "6"};
  std::vector<std::string> rows = screen_rows(draw(app, 96, 40));
  EXPECT_EQ(rows[33], "│" + std::string(94, 'a') + "│");
  EXPECT_EQ(rows[34], "│aaaaaa" + std::string(88, ' ') + "│");
  EXPECT_EQ(rows[35], "│2" + std::string(93, ' ') + "│");
  EXPECT_EQ(rows[38], "│5" + std::string(93, ' ') + "│");
}

TEST(PreviewControls, ListTheAvailableControlsInOrder) {
  using PC = PreviewControl;
  // The order is fixed as threshold, fps, invert, and an unavailable control is left out without a
  // gap. The first control is the front of that list, or nullopt when the list is empty.
  struct Case {
    bool threshold, fps, invert;
    std::vector<PC> expected;
  } cases[] = {
      {false, false, false, {}},
      {false, true, false, {PC::Fps}},
      {true, false, true, {PC::Threshold, PC::Invert}},
      {true, true, true, {PC::Threshold, PC::Fps, PC::Invert}},
      {false, true, true, {PC::Fps, PC::Invert}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<bool>{c.threshold, c.fps, c.invert}));
    EXPECT_EQ(preview_controls(c.threshold, c.fps, c.invert), c.expected);
    std::optional<PC> first = first_preview_control(c.threshold, c.fps, c.invert);
    if (c.expected.empty()) {
      EXPECT_EQ(first, std::nullopt);
    } else {
      EXPECT_EQ(first, c.expected.front());
    }
  }
}

TEST(DrawFrame, GlyphsPageFillsThePageBand) {
  // Without a project the Glyphs page is one box over the whole band, rows 3
  // to 38 of a 96 x 40 terminal.
  TuiApp app;
  app.view = View::Glyphs;
  std::vector<std::string> rows = screen_rows(draw(app, 96, 40));
  // The prefix lengths are taken in bytes from the literals themselves, because a border character
  // is three bytes long.
  EXPECT_EQ(rows[3].substr(0, std::string("╭ Glyphs ").size()), "╭ Glyphs ");
  EXPECT_NE(rows[5].find("Select or create a project in Home."), std::string::npos);
  EXPECT_EQ(rows[38].substr(0, std::string("╰").size()), "╰");
  for (int y = 4; y < 38; ++y) EXPECT_EQ(rows[y].substr(0, std::string("│").size()), "│") << y;
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

// The repaint switch is read once per process, so the frame with it on is
// drawn in a fresh child process.
TEST(DrawFrameDeathTest, FullRepaintPaintsEveryCellInTheBackgroundColour) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit a
  // switch that an earlier test's frame had already read as off.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    setenv("TALLOWICK_TUI_HTY_FULL_REPAINT", "1", 1);
    const term::Color paint = term::Color::Rgb(40, 44, 52);
    TuiApp app;
    // Collects the results, because a failed expectation in the child would not reach the parent;
    // only the exit code does.
    bool ok = true;
    // One size shows the full interface and the other the too-small screen, so both ways of
    // drawing are covered.
    for (auto [w, h] : {std::pair{160, 44}, {50, 20}}) {
      term::Buffer screen = draw(app, w, h);
      // Cells nothing else draws on: left of the content area, or inside the
      // too-small box.
      const term::Cell& blank = w >= 96 ? screen.at(0, 10) : screen.at(1, 1);
      ok = ok && blank.symbol == " " && blank.fg == paint && blank.bg == paint;
      // Drawn cells keep the painted background where they set none.
      const term::Cell& border = screen.at(w >= 96 ? 6 + 12 : 0, w >= 96 ? 2 : 0);
      ok = ok && border.bg == paint;
    }
    // Ends the child at once, without running exit handlers or static destructors, so the code is
    // the result of the checks alone.
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallowick
