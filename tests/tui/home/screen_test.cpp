/*
 * Draws the Home page into in-memory buffers and compares row text and cell looks with
 * hand-counted expectations. Most tests fill a TuiApp, pass it to draw_home and read the result
 * through list_row, row_text and CellsHaveLook, so no terminal is involved. The first test checks
 * only the arithmetic of list_window, whose results the scrolling test later meets again on
 * screen. The last test goes through draw_frame instead and compares a complete terminal, where
 * the page sits below the tab box. Each test builds its own app, and the fixed coordinates hold
 * only while the page layout keeps its row and column split.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_text.h"
#include "support/temp_home.h"
#include "term/width.h"
#include "tui/home/drawing.h"
#include "tui/session/frame.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::CellsHaveLook;
using testing::find_in_row;
using testing::Look;
using testing::screen_dump;
using testing::screen_rows;

// The Home page band of a 96 × 40 terminal: 96 × 36 cells. Its rows: banner
// 0, scan-scope note 1-2, verbose toggle 3, projects and current project
// 4-24, installed fonts 25-35. The projects block is 52 columns wide (54 %
// of 96, rounded half up); its list occupies rows 6-20, columns 1-50, and the
// create line is row 22.
constexpr int kPageWidth = 96;
// Four rows fewer than the terminal: the tab box takes three rows above the page and the status
// line one below it, as the last test shows.
constexpr int kPageHeight = 36;
// Row 4 is the block's top border and row 5 stays blank, so the first project lands on row 6.
constexpr int kListTop = 6;
constexpr int kListHeight = 15;
// Rows 21 and 23 stay blank around this line, and row 24 is the block's bottom border.
constexpr int kCreateRow = 22;

// The height is fixed, so the row constants hold for any width; only the columns move. The accent
// is fixed to Cyan, which is why the expected highlights below use Cyan as background.
term::Buffer draw_home(const TuiApp& app, int width = kPageWidth) {
  term::Buffer buffer(term::Rect{0, 0, width, kPageHeight});
  term::Frame frame(buffer);
  draw_welcome_screen(frame, app, buffer.area(), term::Color::Cyan);
  return buffer;
}

// The part of a page row inside the projects block's borders (50 columns on
// a page 96 wide, 78 on one 148 wide).
std::string list_row(const term::Buffer& screen, int y, int width = 50) {
  // Starts at column 1, just past the left border. At the default width the range includes column
  // 50, where a scrollbar is drawn when the list overflows.
  return screen.row_text(y, 1, width);
}

// `text` with spaces up to `width` cells (unchanged when it is wider).
std::string padded(const std::string& text, int width) {
  // Width is counted in cells, not bytes, since a box-drawing character takes three bytes but one
  // cell. Without the max, text wider than `width` would give a negative count that turns into a
  // huge size_t.
  return text +
         std::string(static_cast<std::size_t>(std::max(0, width - term::display_width(text))), ' ');
}

// The same path serves as a project's identity: a row counts as active, or as the target of a
// switch, when its manifest equals the one set in the app.
std::filesystem::path manifest(const std::string& name) {
  return std::filesystem::path("/work/space") / name / "tallowick.toml";
}

// Leaves the issue empty and sets no active manifest, so rows show "[found ]" and no note until a
// test changes that.
TuiApp app_with_projects(int count) {
  TuiApp app;
  app.workspace_root = "/work/space";
  for (int i = 0; i < count; ++i) {
    app.projects.push_back({manifest(fmt::format("p{}", i)), fmt::format("Project {}", i), {}});
  }
  return app;
}

// The window starts at anchor - height / 2, held between 0 and count - height. The thumb is
// ceil(height² / count) long and starts at start × (height - thumb) / (count - height), rounded
// down. For 200 lines, height 15, anchor 100: start 100 - 7 = 93, end 108, thumb ceil(225 / 200) =
// 2, placed at 93 × 13 / 185 = 6.
TEST(ListWindow, KeepsTheAnchorInTheMiddleWithinBothEnds) {
  using Thumb = ListWindow::Thumb;
  // `expected` holds the half-open range of lines shown and then the thumb's start and length.
  // There is no thumb when all lines fit or the height is 0, and an anchor past the end, such as
  // 500 of 30, gives the same window as the last line.
  struct Case {
    std::size_t count, height, anchor;
    ListWindow expected;
  } cases[] = {
      {30, 10, 0, {0, 10, Thumb{0, 4}}},        {30, 10, 15, {10, 20, Thumb{3, 4}}},
      {30, 10, 29, {20, 30, Thumb{6, 4}}},      {30, 10, 500, {20, 30, Thumb{6, 4}}},
      {30, 10, 4, {0, 10, Thumb{0, 4}}},        {30, 10, 6, {1, 11, Thumb{0, 4}}},
      {10, 10, 9, {0, 10, std::nullopt}},       {3, 10, 2, {0, 3, std::nullopt}},
      {0, 10, 0, {0, 0, std::nullopt}},         {5, 0, 0, {0, 0, std::nullopt}},
      {1000, 1, 999, {999, 1000, Thumb{0, 1}}}, {11, 10, 10, {1, 11, Thumb{0, 10}}},
      {200, 15, 100, {93, 108, Thumb{6, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " lines, height " + std::to_string(c.height) +
                 ", anchor " + std::to_string(c.anchor));
    EXPECT_EQ(list_window(c.count, c.height, c.anchor), c.expected);
  }
}

TEST(HomePage, WithoutProjectsShowsTheEmptyListLine) {
  TuiApp app;
  term::Buffer screen = draw_home(app);
  std::vector<std::string> rows = screen_rows(screen);
  // Without a notice the banner row stays reserved and blank, so the rows below don't shift when a
  // banner appears.
  EXPECT_EQ(rows[0], std::string(96, ' '));
  EXPECT_EQ(rows[1], padded("  Local scan scope: tallowick checks the current folder and one "
                            "level below for local",
                            96));
  // The first row ends at 85 cells, and a blank plus this 16-cell word would make 102, more than
  // 96. The wrapped part starts at column 0, without the indent of the first row.
  EXPECT_EQ(rows[2], padded("projects/builds.", 96));
  // The label is 14 cells wide and right-aligned: 82 + 14 = 96.
  EXPECT_EQ(rows[3], padded("", 82) + " Verbose: OFF ");
  // Cutting at the first corner leaves out the neighbouring block. The corner itself is the 52nd
  // cell: 1 + 20 for the title with its blanks + 30 dashes + 1.
  EXPECT_EQ(
      rows[4].substr(0, rows[4].find("╮")), "╭ Tallowick projects " + [] {
        // The dash is a multi-byte character, so the string constructor that repeats a single char
        // can't build this run.
        std::string s;
        for (int i = 0; i < 30; ++i) s += "─";
        return s;
      }());
  EXPECT_EQ(list_row(screen, 5), std::string(50, ' '));
  EXPECT_EQ(list_row(screen, kListTop), padded("  No project detected in this folder.", 50));
  for (int y = kListTop + 1; y < kListTop + kListHeight; ++y) {
    EXPECT_EQ(list_row(screen, y), std::string(50, ' ')) << y;
  }
  // Column 3 is the first text cell: the border is column 0 and the two marker cells are columns 1
  // and 2.
  EXPECT_TRUE(CellsHaveLook(screen, {3, kListTop}, 35, Look{Color::Yellow, {}, Modifier::NONE}));
  EXPECT_TRUE(CellsHaveLook(screen, {2, 1}, 83, Look{Color::DarkGray, {}, Modifier::NONE}));
  // The title takes the accent while the border around it stays dark gray, so the two are checked
  // separately.
  EXPECT_TRUE(CellsHaveLook(screen, {2, 4}, 18, Look{Color::Cyan, {}, Modifier::NONE}));
  EXPECT_TRUE(CellsHaveLook(screen, {0, 4}, 1, Look{Color::DarkGray, {}, Modifier::NONE}));
  EXPECT_TRUE(
      CellsHaveLook(screen, {82, 3}, 14, Look{Color::White, Color::DarkGray, Modifier::DIM}));
}

TEST(HomePage, MarksTheActiveProjectAndTheSelectedRow) {
  TuiApp app = app_with_projects(2);
  app.projects[1].issue = "malformed manifest";
  // Matches the path of projects[0], which turns that row's tag into "[active]".
  app.active_manifest = manifest("p0");
  app.config.font_name = "Project 0";

  term::Buffer screen = draw_home(app);
  EXPECT_EQ(list_row(screen, kListTop), padded("  [active] Project 0", 50));
  // "found" is padded to the six letters of "active", so names begin at column 12 in both kinds of
  // row.
  EXPECT_EQ(list_row(screen, kListTop + 1), padded("  [found ] Project 1  malformed manifest", 50));
  EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop}, 2, Look{Color::DarkGray, {}, Modifier::NONE}));
  EXPECT_TRUE(CellsHaveLook(screen, {3, kListTop}, 9, Look{Color::Cyan, {}, Modifier::BOLD}));
  EXPECT_TRUE(CellsHaveLook(screen, {12, kListTop}, 9, Look{Color::White, {}, Modifier::BOLD}));
  EXPECT_TRUE(CellsHaveLook(screen, {3, kListTop + 1}, 9, Look{Color::DarkGray, {}, {}}));
  EXPECT_TRUE(CellsHaveLook(screen, {12, kListTop + 1}, 9, Look{Color::White, {}, {}}));
  // The 20 cells are two separating blanks and the 18 of the note; the blanks share the note's
  // look.
  EXPECT_TRUE(
      CellsHaveLook(screen, {21, kListTop + 1}, 20, Look{Color::Yellow, {}, Modifier::BOLD}));

  // Selected with the list focused: marker, tag and name black on the
  // accent; the note keeps its own look; verbose paths follow the row's.
  app.welcome_focus = WelcomeFocus::ProjectList;
  app.selected_project = 1;
  app.verbose_paths = true;
  // The wide page leaves 78 columns inside the borders, enough for the longest row here: 40 cells
  // up to the end of the note plus 31 for the blanks and path, 71 in all.
  screen = draw_home(app, 148);
  EXPECT_EQ(list_row(screen, kListTop, 78),
            padded("  [active] Project 0  /work/space/p0/tallowick.toml", 78));
  EXPECT_EQ(list_row(screen, kListTop + 1, 78),
            padded("> [found ] Project 1  malformed manifest  /work/space/p1/tallowick.toml", 78));
  EXPECT_TRUE(CellsHaveLook(screen, {21, kListTop}, 31, Look{Color::DarkGray, {}, {}}));
  const Look highlight{Color::Black, Color::Cyan, Modifier::BOLD};
  // The 20 cells cover marker, tag and name, columns 1-20. The highlight stops at the note and
  // resumes at column 41 for the path.
  EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop + 1}, 20, highlight));
  EXPECT_TRUE(
      CellsHaveLook(screen, {21, kListTop + 1}, 20, Look{Color::Yellow, {}, Modifier::BOLD}));
  EXPECT_TRUE(CellsHaveLook(screen, {41, kListTop + 1}, 31, highlight));

  // A row wider than the list wraps onto the next screen row; the rows
  // after it move down.
  screen = draw_home(app);
  EXPECT_EQ(list_row(screen, kListTop), padded("  [active] Project 0", 50));
  // The full row is 20 + 2 + 29 = 51 cells, one more than fits. The break uses up one of the two
  // separating blanks and the other stays at the start of the new row.
  EXPECT_EQ(list_row(screen, kListTop + 1), padded(" /work/space/p0/tallowick.toml", 50));
  EXPECT_EQ(list_row(screen, kListTop + 2), padded("> [found ] Project 1  malformed manifest", 50));
}

// Focus decides the look before the on/off state does: both focused cases look the same, and only
// the unfocused ones differ by state.
TEST(HomePage, VerboseToggleStyles) {
  struct Case {
    bool focused, verbose;
    std::string text;
    Look look;
  } cases[] = {
      {true, true, " Verbose: ON ", Look{Color::Black, Color::Cyan, Modifier::BOLD}},
      {true, false, " Verbose: OFF ", Look{Color::Black, Color::Cyan, Modifier::BOLD}},
      {false, true, " Verbose: ON ", Look{Color::Black, Color::Green, Modifier::BOLD}},
      {false, false, " Verbose: OFF ", Look{Color::White, Color::DarkGray, Modifier::DIM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.focused ? "focused" : ""));
    TuiApp app;
    app.verbose_paths = c.verbose;
    app.welcome_focus = c.focused ? WelcomeFocus::VerbosePathsToggle : WelcomeFocus::CreateInput;
    term::Buffer screen = draw_home(app);
    // The label is right-aligned, so its start depends on its text: column 82 for OFF, 83 for ON.
    // It is plain ASCII, so its size equals its width in cells.
    const int x = kPageWidth - static_cast<int>(c.text.size());
    EXPECT_EQ(screen.row_text(3, x, static_cast<int>(c.text.size())), c.text);
    EXPECT_TRUE(CellsHaveLook(screen, {x, 3}, static_cast<int>(c.text.size()), c.look));
  }
}

// The window follows list_window with height 15. Selecting 15 starts it at 15 - 7 = 8, with the
// thumb at 8 × 7 / 15 = 3. Selecting 29 would start at 22 but is held at 30 - 15 = 15, and a
// selection past the end, 100, is drawn the same way.
TEST(HomePage, ThirtyProjectsScrollAroundTheSelectedOne) {
  struct Case {
    std::size_t selected;
    int first_shown;
    int thumb_start;
  } cases[] = {
      // 15 rows of 30: thumb ceil(225 / 30) = 8, placed at start × 7 / 15.
      {0, 0, 0},
      {15, 8, 3},
      {29, 15, 7},
      {100, 15, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    TuiApp app = app_with_projects(30);
    app.selected_project = c.selected;
    term::Buffer screen = draw_home(app);
    for (int row = 0; row < kListHeight; ++row) {
      const int y = kListTop + row;
      // Only 49 cells are compared because column 50 now holds the scrollbar. The two leading
      // blanks also show that no row carries the "> " marker.
      EXPECT_EQ(screen.row_text(y, 1, 49),
                padded("  [found ] Project " + std::to_string(c.first_shown + row), 49));
      const bool thumb = row >= c.thumb_start && row < c.thumb_start + 8;
      EXPECT_EQ(screen.at(50, y).symbol, thumb ? "█" : "│") << "row " << row;
      EXPECT_TRUE(CellsHaveLook(screen, {50, y}, 1,
                                Look{thumb ? Color::Cyan : Color::DarkGray, {}, Modifier::NONE}));
    }
    // Not focused: nothing is highlighted, but the window still follows the
    // selected project.
    EXPECT_EQ(find_in_row(screen, kListTop, "> "), std::nullopt);
  }
}

// Fifteen is exactly the list's height, the largest count without scrolling. All 50 columns are
// compared, so a scrollbar in column 50 would fail the test, as would a window moved by selecting
// the last row.
TEST(HomePage, FifteenProjectsFitWithoutAScrollbar) {
  TuiApp app = app_with_projects(15);
  app.selected_project = 14;
  term::Buffer screen = draw_home(app);
  for (int row = 0; row < kListHeight; ++row) {
    EXPECT_EQ(list_row(screen, kListTop + row),
              padded("  [found ] Project " + std::to_string(row), 50));
  }
}

TEST(HomePage, ProjectSwitchShowsTheSpinnerOnTheTargetRow) {
  TuiApp app = app_with_projects(2);
  // The target row has a note of its own, to show that the spinner text takes the note's place
  // during a switch.
  app.projects[1].issue = "malformed manifest";
  app.active_manifest = manifest("p0");
  auto [sender, receiver] = make_channel<ProjectSwitchOutcome>();
  // Nothing is sent on the channel, so the switch is still pending in all four drawings. `sender`
  // stays in scope for the whole test.
  app.project_switch_task.receiver = std::move(receiver);
  // The target picks the row by path. The old project keeps its "[active]" tag until the switch is
  // done.
  app.project_switch_task.target = manifest("p1");
  const char* frames[] = {"-", "\\", "|", "/"};
  for (uint8_t phase = 0; phase < 4; ++phase) {
    SCOPED_TRACE(static_cast<int>(phase));
    app.project_switch_task.spinner_phase = phase;
    term::Buffer screen = draw_home(app);
    EXPECT_EQ(list_row(screen, kListTop), padded("  [active] Project 0", 50));
    EXPECT_EQ(list_row(screen, kListTop + 1),
              padded(std::string("  [found ] Project 1  ") + frames[phase] + " loading...", 50));
    // The bold part is the two separating blanks and the spinner character, columns 21-23; the 11
    // cells of " loading..." after it are not bold.
    EXPECT_TRUE(
        CellsHaveLook(screen, {21, kListTop + 1}, 3, Look{Color::Yellow, {}, Modifier::BOLD}));
    EXPECT_TRUE(
        CellsHaveLook(screen, {24, kListTop + 1}, 11, Look{Color::Yellow, {}, Modifier::NONE}));
  }
}

// Renaming applies to the active project, here the second one. Its row shows the input and a hint
// in place of the name and the path, even with verbose paths on, while the other row keeps its
// path.
TEST(HomePage, RenameReplacesTheActiveNameWithTheInput) {
  TuiApp app = app_with_projects(2);
  app.active_manifest = manifest("p1");
  app.renaming = term::TextInput("Renamed");
  app.verbose_paths = true;
  term::Buffer screen = draw_home(app, 148);
  EXPECT_EQ(list_row(screen, kListTop, 78),
            padded("  [found ] Project 0  /work/space/p0/tallowick.toml", 78));
  EXPECT_EQ(list_row(screen, kListTop + 1, 78),
            padded("  [active]  Renamed_" + std::string(17, ' ') + " [renaming...]", 78));
  // The field is 26 cells, columns 12-37: a blank, 24 cells of text and a blank. "Renamed_" fills
  // 8 of the 24, leaving 16, and the closing blank makes the 17 spaces expected above.
  EXPECT_TRUE(CellsHaveLook(screen, {12, kListTop + 1}, 26,
                            Look{Color::Black, Color::Yellow, Modifier::BOLD}));
  EXPECT_TRUE(
      CellsHaveLook(screen, {38, kListTop + 1}, 13, Look{Color::Yellow, {}, Modifier::BOLD}));

  // A long name shows the part around the cursor, "_" in the last cell.
  app.renaming = term::TextInput("abcdefghijklmnopqrstuvwxyz0123");
  screen = draw_home(app, 148);
  // The 30 letters and the cursor need 31 cells but 24 are there, so the first 7, "a" to "g",
  // scroll out of view.
  EXPECT_EQ(list_row(screen, kListTop + 1, 78),
            padded("  [active]  hijklmnopqrstuvwxyz0123_  [renaming...]", 78));
}

TEST(HomePage, CreateLineInItsThreeStates) {
  // The field is 17 cells: a blank, 15 for text and cursor, and a blank. "my-font_" takes 8 of the
  // 15, which leaves 7.
  const std::string input = " my-font_" + std::string(7, ' ') + " ";
  // Twenty letters and the cursor need 21 cells, so the first 6, "a" to "f", are dropped to keep
  // the cursor in view.
  const std::string long_input = " ghijklmnopqrst_ ";
  struct Case {
    const char* name;
    WelcomeFocus focus;
    bool editing;
    std::string value;
    std::string line;
  } cases[] = {
      {"not focused", WelcomeFocus::ProjectList, false, "",
       "   Create new project   " + std::string(27, ' ')},
      {"focused", WelcomeFocus::CreateInput, false, "",
       ">  Create new project   press Enter to create      "},
      {"typing", WelcomeFocus::CreateInput, true, "my-font",
       "> New project: " + input + "  typing (Enter/Esc to stop) "},
      {"typing a long name", WelcomeFocus::CreateInput, true, "abcdefghijklmnopqrst",
       "> New project: " + long_input + "  typing (Enter/Esc to stop) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.welcome_focus = c.focus;
    app.editing = c.editing;
    app.input = term::TextInput(c.value);
    term::Buffer screen = draw_home(app, 148);
    EXPECT_EQ(list_row(screen, kCreateRow, 78), padded(c.line, 78));
    // The blank rows on both sides show that the line neither wraps nor moves at this width; the
    // longest, while typing, is 61 of 78 cells.
    EXPECT_EQ(list_row(screen, kCreateRow - 1, 78), std::string(78, ' '));
    EXPECT_EQ(list_row(screen, kCreateRow + 1, 78), std::string(78, ' '));
    const bool focused = c.focus == WelcomeFocus::CreateInput;
    // The marker is highlighted only while the line is focused and not being edited. During typing
    // the yellow field stands out instead and the marker turns gray, though ">" is still drawn.
    EXPECT_TRUE(CellsHaveLook(screen, {1, kCreateRow}, 2,
                              focused && !c.editing
                                  ? Look{Color::Black, Color::Cyan, Modifier::BOLD}
                                  : Look{Color::DarkGray, {}, Modifier::NONE}));
    if (c.editing) {
      // The typing line splits into label at columns 3-15, field at 16-32 and hint at 33-61. These
      // ranges depend on the 17-cell field.
      EXPECT_TRUE(CellsHaveLook(screen, {3, kCreateRow}, 13, Look{Color::DarkGray, {}, {}}));
      EXPECT_TRUE(CellsHaveLook(screen, {16, kCreateRow}, 17,
                                Look{Color::Black, Color::Yellow, Modifier::BOLD}));
      EXPECT_TRUE(CellsHaveLook(screen, {33, kCreateRow}, 29, Look{Color::DarkGray, {}, {}}));
    } else {
      // The button is 20 cells including a blank on each side, so the highlighted area is wider
      // than its words. The hint's 29 cells follow at column 23 and are blank without focus.
      EXPECT_TRUE(CellsHaveLook(screen, {3, kCreateRow}, 20,
                                focused ? Look{Color::Black, Color::Cyan, Modifier::BOLD}
                                        : Look{Color::White, Color::DarkGray, Modifier::NONE}));
      EXPECT_TRUE(CellsHaveLook(screen, {23, kCreateRow}, 29, Look{Color::DarkGray, {}, {}}));
    }
  }
}

TEST(HomePage, CreateLineWiderThanTheNarrowestListWraps) {
  // On a 96-column page the typing line (61 cells) is wider than the list's
  // 50: the paragraph wraps it at the blank before the hint's second word.
  TuiApp app;
  // The focus is left at its default, which is the create input, as the ">" in the expected row
  // shows.
  app.editing = true;
  app.input = term::TextInput("my-font");
  term::Buffer screen = draw_home(app);
  // "typing" ends at cell 40; a blank and the 10 cells of "(Enter/Esc" would make 51, one too
  // many. The 10 spaces are 7 of unused field, its closing blank and the hint's two leading
  // blanks.
  EXPECT_EQ(list_row(screen, kCreateRow),
            padded("> New project:  my-font_" + std::string(10, ' ') + "typing", 50));
  // The rest goes to the row that is otherwise blank, the last one above the bottom border, so a
  // third row would not fit.
  EXPECT_EQ(list_row(screen, kCreateRow + 1), padded("(Enter/Esc to stop)", 50));
}

TEST(HomePage, BannerNamesBothProjectsCentredOnTheFirstRow) {
  TuiApp app;
  app.notice = TransientNotice{"Old font", "New font", {}};
  term::Buffer screen = draw_home(app);
  const std::string banner = " Switched project: Old font -> New font ";
  // The banner is 40 cells, so it starts at (96 - 40) / 2 = 28 with 28 blanks after it. With an
  // odd remainder the spare cell would fall on the right.
  const int x = (kPageWidth - static_cast<int>(banner.size())) / 2;
  EXPECT_EQ(screen_rows(screen)[0],
            std::string(x, ' ') + banner + std::string(kPageWidth - x - banner.size(), ' '));
  EXPECT_TRUE(CellsHaveLook(screen, {x, 0}, static_cast<int>(banner.size()),
                            Look{Color::Black, Color::Yellow, Modifier::BOLD}));
}

TEST(HomePage, NamesWithControlCharactersNeverReachTheScreen) {
  TuiApp app = app_with_projects(1);
  // Holds ESC, BEL and U+009B, a control character encoded in two bytes. Only the control
  // characters are removed; the printable rest of the sequence stays as ordinary text, "]0;title".
  app.projects[0].label = "evil\x1b]0;title\x07name\xc2\x9b";
  // A carriage return and a line feed vanish without leaving a blank, so the note stays on its row
  // as "badnote".
  app.projects[0].issue = "bad\r\nnote";
  // The second name is split into two literals because "\x7fd" would be read as one longer hex
  // escape.
  app.notice = TransientNotice{"a\x1b[2Jb",
                               "c\x7f"
                               "d",
                               {}};
  term::Buffer screen = draw_home(app);
  EXPECT_EQ(list_row(screen, kListTop), padded("  [found ] evil]0;titlename  badnote", 50))
      << screen_dump(screen);
  EXPECT_NE(screen_rows(screen)[0].find(" Switched project: a[2Jb -> cd "), std::string::npos);
  // Scans all cells of the page, not just the rows with the names. Bytes are read as unsigned so
  // that the box-drawing characters' bytes, 0x80 and up, don't compare as negative. The two bytes
  // of U+009B also pass this range, so the exact row text above is what covers that one.
  for (const term::Cell& cell : screen.content()) {
    for (unsigned char ch : cell.symbol)
      ASSERT_TRUE(ch >= 0x20 && ch != 0x7F) << screen_dump(screen);
  }
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

// The first screen of a workspace holding one project with three images, on
// the smallest terminal, row for row.
TEST(HomePage, OneProjectOnTheSmallestTerminal) {
  TuiApp app;
  app.workspace_root = "/w";
  app.projects.push_back({"/w/demo/tallowick.toml", "demo", {}});
  // Equal to the project's path, so the list shows it as "[active]".
  app.active_manifest = "/w/demo/tallowick.toml";
  app.config.font_name = "demo";
  app.config.out_dir = "/w/demo/build";
  app.source_count = 3;
  app.glyph_entries.resize(3);
  // Appears after the "|" at the end of the bottom row.
  app.status = "loaded 3 glyphs from /w/demo/images";
  // The restart advice names no terminal.
  testing::ScopedEnv term("TERM", "xterm");
  // Terminal programs set variables like these for the processes they start. Left over from the
  // terminal running the tests, they could change the advice row, so they are cleared before
  // drawing and the objects live until the test ends.
  testing::ScopedEnv program("TERM_PROGRAM", std::nullopt);
  testing::ScopedEnv ghostty("GHOSTTY_RESOURCES_DIR", std::nullopt);
  testing::ScopedEnv alacritty("ALACRITTY_SOCKET", std::nullopt);
  testing::ScopedEnv wezterm("WEZTERM_PANE", std::nullopt);
  testing::ScopedEnv kitty("KITTY_PID", std::nullopt);
  term::Buffer screen(term::Rect{0, 0, 96, 40});
  term::Frame frame(screen);
  // Draws the tab box on rows 0-2, the page on rows 3-38 and the status line on row 39, so a page
  // row here is three lower than in the other tests.
  draw_frame(frame, app);

  auto line = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "─";
    return s;
  };
  // Filler for the two blocks side by side, 52 + 44 = 96 cells. The box nested in the right-hand
  // panel leaves 40 cells inside its own borders.
  const std::string empty_list = "│" + std::string(50, ' ') + "│";
  const std::string empty_panel = "│" + std::string(42, ' ') + "│";
  const std::string empty_box = "││" + std::string(40, ' ') + "││";
  // The first 28 rows, down to the bottom border of the two blocks. The box's 40 cells are too few
  // for its second line of buttons, so the last label is cut at the border after "Create animate".
  std::vector<std::string> expected{
      "╭ tallowick  v0.1.5 " + line(75) + "╮",
      "│  1 Home    2 Glyphs " + std::string(73, ' ') + "│",
      "╰" + line(94) + "╯",
      std::string(96, ' '),
      padded("  Local scan scope: tallowick checks the current folder and one level below for "
             "local",
             96),
      padded("projects/builds.", 96),
      std::string(82, ' ') + " Verbose: OFF ",
      "╭ Tallowick projects " + line(30) + "╮╭ Current project " + line(25) + "╮",
      empty_list + "│  demo" + std::string(36, ' ') + "│",
      "│  [active] demo" + std::string(35, ' ') + "│" + empty_panel,
      empty_list + "│  Glyphs: 3" + std::string(31, ' ') + "│",
      empty_list + "│    TTF: not built yet" + std::string(20, ' ') + "│",
      empty_list + "│    BDF: not built yet" + std::string(20, ' ') + "│",
      empty_list + "│    Installed: ✗" + std::string(26, ' ') + "│",
      empty_list + empty_panel,
      empty_list + "│  Actions:  Install        Delete project │",
      empty_list + empty_panel,
      empty_list + "│╭ Creation Workflows " + line(20) + "╮│",
      empty_list + empty_box,
      empty_list + "││      Create glyph    Create grid       ││",
      empty_list + empty_box,
      empty_list + "││ Create animated glyph    Create animate││",
      empty_list + empty_box,
      empty_list + empty_box,
      empty_list + empty_box,
      "│>  Create new project   press Enter to create     ││╰" + line(40) + "╯│",
      empty_list + empty_panel,
      "╰" + line(50) + "╯╰" + line(42) + "╯",
  };
  const std::string empty_fonts = "│" + std::string(94, ' ') + "│";
  // Eleven more rows for the fonts block. Its long advice wraps inside the borders, and "computer"
  // starts right at the border without the indent, as wrapped text does elsewhere on the page.
  for (const std::string& row : std::vector<std::string>{
           "╭ Installed tallowick fonts " + line(67) + "╮",
           empty_fonts,
           padded("│  Found 0 installed tallowick fonts.", 95) + "│",
           padded("│  supplementary PUA usage unavailable on this machine.", 95) + "│",
           empty_fonts,
           "│  restart all terminals to show new glyphs; if they still appear as errors or [?], "
           "reboot the │",
           padded("│computer", 95) + "│",
           padded("│  No installed tallowick TTF fonts found.", 95) + "│",
           empty_fonts,
           empty_fonts,
           "╰" + line(94) + "╯",
       }) {
    expected.push_back(row);
  }
  expected.push_back(padded(
      "     Tab panel   ↑/↓ navigate   Enter action   q quit | loaded 3 glyphs from /w/demo/images",
      96));
  // Comparing whole vectors also checks the row count: 28 + 11 + 1 = 40, the terminal's height.
  EXPECT_EQ(screen_rows(screen), expected) << screen_dump(screen);
}

}  // namespace
}  // namespace tallowick
