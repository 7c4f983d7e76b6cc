/*
 * Draws Home's "Current project" panel into an in-memory buffer and compares its text and cell
 * styles with expected values, with no terminal involved. A test sets fields of a TuiApp, often
 * through OpenProject, which adds a temporary project folder, then draws the panel and reads rows
 * back without their side borders. Expected rows are padded to the same width in cells, so
 * trailing blanks are compared too. The panel keeps no state between draws here: after a change to
 * the app or to the output files, a test has to draw again to see it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "font_build/glyph_outputs.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "term/width.h"
#include "tui/home/drawing.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::CellsHaveLook;
using testing::find_in_row;
using testing::Look;
using testing::screen_dump;
using testing::TextHasLook;

// The "not built yet" texts and the missing-images hint use this exact RGB value, while the hint
// shown without a project is the named Yellow, so the two can't be swapped in a check.
const Color kOrange = Color::Rgb(255, 165, 0);

// The panel as the Home page of a 96-column terminal places it: 44 × 21
// cells, so 42 × 19 inside the border.
term::Buffer draw_panel(const TuiApp& app, int width = 44, int height = 21) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_current_project_panel(frame, app, buffer.area(), Color::Cyan);
  return buffer;
}

// Row y of the panel between its borders.
std::string inner_row(const term::Buffer& screen, int y) {
  // Column 0 holds the left border, so reading starts at 1 and takes two cells less than the
  // panel's width: 42 of 44.
  return screen.row_text(y, 1, screen.area().width - 2);
}

// Fills up to `width` terminal cells, not bytes: "✗" is three bytes in UTF-8 but takes one cell.
// Text that is already too wide comes back uncut, because the max with 0 keeps a negative
// difference from turning into a huge unsigned count.
std::string padded(const std::string& text, int width) {
  return text +
         std::string(static_cast<std::size_t>(std::max(0, width - term::display_width(text))), ' ');
}

// The action row of a panel 42 cells wide inside: the install button after
// "Actions: " on the left, the 16-cell delete button on the right.
std::string actions(const std::string& install) {
  // "  Actions: " takes 11 cells and " Install " 9, so 6 spaces follow to reach 26, and the 16
  // cells of the delete button make 42. A label over 15 cells would push the delete button right
  // instead of being cut, so this helper doesn't fit the 17-cell " - Installing... ".
  return padded("  Actions: " + install, 26) + " Delete project ";
}

// `to` is excluded: for a panel 21 rows high, 1 to 20 gives the 19 rows between the top border at
// 0 and the bottom border at 20.
std::vector<std::string> inner_rows(const term::Buffer& screen, int from, int to) {
  std::vector<std::string> rows;
  for (int y = from; y < to; ++y) rows.push_back(inner_row(screen, y));
  return rows;
}

// Takes the rows by value, so a test can pass a braced list and the padding changes this copy.
std::vector<std::string> padded_rows(std::vector<std::string> rows, int width) {
  for (std::string& row : rows) row = padded(row, width);
  return rows;
}

// An open project whose output folder lies in a fresh temporary folder.
struct OpenProject {
  testing::TempDir dir;
  TuiApp app;

  // Sets paths without creating the demo folder, so both outputs start as not built. The manifest
  // lies one folder below the workspace root and is also in the project list; the delete button's
  // enabled look in the tests below depends on this setup.
  OpenProject() {
    app.workspace_root = dir.path();
    app.active_manifest = dir / "demo/tallowick.toml";
    app.config.root = dir / "demo";
    app.config.out_dir = dir / "demo/build";
    app.config.font_name = "Demo";
    app.projects.push_back({*app.active_manifest, "Demo", {}});
  }
  // The panel finds an output by looking on disk, so a placeholder text is enough to make it
  // "built". The stream is a temporary that closes at the end of its statement, which puts the
  // file in place before the next draw.
  void build(const std::filesystem::path& output) {
    std::filesystem::create_directories(output.parent_path());
    std::ofstream(output) << "font";
  }
};

TEST(CurrentProjectPanel, WithoutAProjectShowsTheFixedTexts) {
  TuiApp app;
  term::Buffer screen = draw_panel(app);
  // The title part takes 18 cells, so 25 dashes and the corner fill the 44 columns. The dash is a
  // multi-byte character, which std::string's repeat constructor can't take, hence the loop.
  EXPECT_EQ(
      screen.row_text(0), "╭ Current project " + [] {
        std::string s;
        for (int i = 0; i < 25; ++i) s += "─";
        return s;
      }() + "╮");
  // The hint is wider than 42 cells and wraps at a word; its second row loses the indent. The
  // eleven empty rows at the end also check that no creation block appears without an open
  // project.
  EXPECT_EQ(inner_rows(screen, 1, 21 - 1), padded_rows(
                                               {
                                                   "  Select or create a project to see",
                                                   "project-local status.",
                                                   "",
                                                   "  Glyphs: n/a",
                                                   "    TTF: Select a project first",
                                                   "    BDF: Select a project first",
                                                   "    Installed: Select a project first",
                                                   actions(" Install "),
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                               },
                                               42))
      << screen_dump(screen);
  EXPECT_TRUE(TextHasLook(screen, "Select or create", Look{Color::Yellow, {}, {}}));
  EXPECT_TRUE(TextHasLook(screen, "Glyphs: n/a", Look{Color::DarkGray, {}, Modifier::BOLD}));
  EXPECT_TRUE(TextHasLook(screen, "TTF: ", Look{Color::DarkGray, {}, {}}));
  EXPECT_TRUE(TextHasLook(screen, "Select a project first", Look{Color::Red, {}, {}}));
  const Look disabled{Color::DarkGray, Color::Black, Modifier::DIM};
  EXPECT_TRUE(TextHasLook(screen, " Install ", disabled));
  EXPECT_TRUE(TextHasLook(screen, " Delete project ", disabled));
  EXPECT_TRUE(TextHasLook(screen, "Actions: ", Look{Color::DarkGray, {}, {}}));
}

TEST(CurrentProjectPanel, ANewProjectAsksForImagesAndOffersTheCreationButtons) {
  OpenProject p;
  term::Buffer screen = draw_panel(p.app);
  // The block has 40 cells inside its border. Its second line of buttons needs 23 + 2 + 28 = 53,
  // so the last button is cut after 15 cells, as " Create animate".
  EXPECT_EQ(inner_rows(screen, 1, 20), padded_rows(
                                           {
                                               "  Demo",
                                               "",
                                               "  Glyphs: 0",
                                               "    TTF: not built yet",
                                               "    BDF: not built yet",
                                               "    Installed: ✗",
                                               "",
                                               "  you need to add images to build the font",
                                               "",
                                               actions(" Install "),
                                               "",
                                               "╭ Creation Workflows ────────────────────╮",
                                               "│                                        │",
                                               "│      Create glyph    Create grid       │",
                                               "│                                        │",
                                               "│ Create animated glyph    Create animate│",
                                               "│                                        │",
                                               "╰────────────────────────────────────────╯",
                                               "",
                                           },
                                           42))
      << screen_dump(screen);
  EXPECT_TRUE(TextHasLook(screen, "not built yet", Look{kOrange, {}, {}}));
  EXPECT_TRUE(TextHasLook(screen, "✗", Look{Color::Red, {}, {}}));
  EXPECT_TRUE(TextHasLook(screen, "you need to add images to build the font",
                          Look{kOrange, {}, Modifier::BOLD}));
  EXPECT_TRUE(
      TextHasLook(screen, " Install ", Look{Color::White, Color::DarkGray, Modifier::BOLD}));
  // Nested below the workspace and listed: the delete button is enabled.
  EXPECT_TRUE(TextHasLook(screen, " Delete project ",
                          Look{Color::LightRed, Color::DarkGray, Modifier::BOLD}));
  EXPECT_TRUE(TextHasLook(screen, " Creation Workflows ", Look{Color::Cyan, {}, Modifier::BOLD}));
  // The fourth button is left out because its full text can't be found at this width; the focus
  // test draws 80 columns to check all four.
  for (const char* button : {" Create glyph ", " Create grid ", " Create animated glyph "}) {
    EXPECT_TRUE(TextHasLook(screen, button, Look{Color::White, Color::DarkGray, Modifier::BOLD}));
  }

  // One glyph entry: the hint and its empty line are gone.
  p.app.glyph_entries.emplace_back();
  screen = draw_panel(p.app);
  EXPECT_EQ(inner_row(screen, 3), padded("  Glyphs: 1", 42));
  // Without the two hint rows the action row moves up from row 10 to row 8.
  EXPECT_EQ(inner_row(screen, 8), padded(actions(" Install "), 42));
}

TEST(CurrentProjectPanel, ShowsBuiltOutputsAndTheInstalledMark) {
  OpenProject p;
  p.build(ttf_output_path(p.app.config));
  // The test puts no file at this path: the mark and the "Reinstall" label follow from the field
  // being set.
  p.app.installed_ttf = "/fonts/tallowick/Demo.ttf";
  p.app.welcome_focus = WelcomeFocus::InstallButton;
  term::Buffer screen = draw_panel(p.app);
  // There are still no glyph entries, yet the action row is at row 8, so the missing-images hint
  // is gone in this state too.
  EXPECT_EQ(inner_rows(screen, 4, 9), padded_rows({"    TTF: built", "    BDF: not built yet",
                                                   "    Installed: ✓", "", actions(" Reinstall ")},
                                                  42))
      << screen_dump(screen);
  EXPECT_TRUE(TextHasLook(screen, "built", Look{Color::Green, {}, {}}));
  EXPECT_TRUE(TextHasLook(screen, "not built yet", Look{kOrange, {}, {}}));
  EXPECT_TRUE(TextHasLook(screen, "✓", Look{Color::Green, {}, {}}));
  EXPECT_TRUE(TextHasLook(screen, " Reinstall ", Look{Color::Black, Color::Cyan, Modifier::BOLD}));

  // Verbose paths: the label names the folder, "built: " names the file.
  p.app.verbose_paths = true;
  p.build(bdf_output_path(p.app.config));
  // The rows must hold whole temporary paths. `padded` doesn't cut, so a path longer than the row
  // would fail the comparison.
  const int width = 150;
  screen = draw_panel(p.app, width);
  const std::string folder = display_path(p.dir / "demo");
  EXPECT_EQ(inner_row(screen, 1), padded("  Demo (" + folder + ")", width - 2));
  EXPECT_EQ(inner_row(screen, 4),
            padded("    TTF: built: " + display_path(ttf_output_path(p.app.config)), width - 2));
  EXPECT_EQ(inner_row(screen, 5),
            padded("    BDF: built: " + display_path(bdf_output_path(p.app.config)), width - 2));
}

TEST(CurrentProjectPanel, TheStoredCountWinsOverTheGlyphEntries) {
  OpenProject p;
  p.app.glyph_entries.resize(3);
  EXPECT_EQ(inner_row(draw_panel(p.app), 3), padded("  Glyphs: 3", 42));
  // A stored 0 differs from no stored count: the row shows 0 and doesn't fall back to the three
  // entries.
  p.app.source_count = 0;
  EXPECT_EQ(inner_row(draw_panel(p.app), 3), padded("  Glyphs: 0", 42));
  p.app.source_count = 1234;
  EXPECT_EQ(inner_row(draw_panel(p.app), 3), padded("  Glyphs: 1234", 42));
}

TEST(CurrentProjectPanel, FontTasksChangeTheButtons) {
  // `target` tells the two tasks apart. An install replaces the label with a spinner, "-" at phase
  // 0 and "|" at phase 2; an uninstall keeps the label that `installed` calls for, without a
  // spinner, and greys the button out.
  struct Case {
    const char* name;
    bool open;
    bool installed;
    std::optional<std::filesystem::path> target;  // set: an uninstall runs
    uint8_t phase;
    std::string install_text;
    Look install_look;
  } cases[] = {
      {"install, phase 0", true, false, std::nullopt, 0, " - Installing... ",
       Look{Color::Black, Color::Yellow, Modifier::BOLD}},
      {"install, phase 2", true, true, std::nullopt, 2, " | Installing... ",
       Look{Color::Black, Color::Yellow, Modifier::BOLD}},
      {"uninstall, installed", true, true, "/fonts/x.ttf", 1, " Reinstall ",
       Look{Color::DarkGray, Color::Black, Modifier::DIM}},
      {"uninstall, not installed", true, false, "/fonts/x.ttf", 1, " Install ",
       Look{Color::DarkGray, Color::Black, Modifier::DIM}},
      {"uninstall, no project", false, false, "/fonts/x.ttf", 1, " Install ",
       Look{Color::DarkGray, Color::Black, Modifier::DIM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenProject p;
    if (!c.open) p.app.active_manifest.reset();
    if (c.installed) p.app.installed_ttf = "/fonts/tallowick/Demo.ttf";
    p.app.welcome_focus = WelcomeFocus::DeleteProjectButton;
    // A receiver in `install_task` stands for a running task. The sender lives until the end of
    // the loop body and sends nothing, so the channel is still open when the panel is drawn.
    auto [sender, receiver] = make_channel<FontTaskOutcome>();
    p.app.install_task.receiver = std::move(receiver);
    p.app.install_task.target = c.target;
    p.app.install_task.spinner_phase = c.phase;
    // Wide enough for " - Installing... " (at 44 columns the left part of the
    // action row has 26 cells and cuts it).
    term::Buffer screen = draw_panel(p.app, 60);
    std::optional<testing::CellPos> at = testing::find_text(screen, "Actions: ");
    ASSERT_TRUE(at) << screen_dump(screen);
    // "Actions: " is 9 cells long, so the button has to begin right after it. The label's outer
    // spaces belong to the button, and the style check below covers them as well.
    EXPECT_EQ(find_in_row(screen, at->y, c.install_text), at->x + 9) << screen_dump(screen);
    EXPECT_TRUE(CellsHaveLook(screen, {at->x + 9, at->y}, term::display_width(c.install_text),
                              c.install_look));
    // No delete while a font task runs, even with the focus on it.
    EXPECT_TRUE(TextHasLook(screen, " Delete project ",
                            Look{Color::DarkGray, Color::Black, Modifier::DIM}));
  }
}

TEST(CurrentProjectPanel, FocusHighlightsTheDeleteAndCreationButtons) {
  OpenProject p;
  p.app.welcome_focus = WelcomeFocus::DeleteProjectButton;
  EXPECT_TRUE(TextHasLook(draw_panel(p.app), " Delete project ",
                          Look{Color::White, Color::Red, Modifier::BOLD}));

  // The workspace's own project is never deletable from Home.
  OpenProject top;
  top.app.active_manifest = top.dir / "tallowick.toml";
  // The project stays listed, so a missing list entry can't be what disables the button; what
  // differs from `p` is that the manifest lies directly in the workspace root.
  top.app.projects = {{*top.app.active_manifest, "Top", {}}};
  top.app.welcome_focus = WelcomeFocus::DeleteProjectButton;
  EXPECT_TRUE(TextHasLook(draw_panel(top.app), " Delete project ",
                          Look{Color::DarkGray, Color::Black, Modifier::DIM}));

  // The order has to match the numeric values of HomeWorkflowKind, because the loop casts the
  // index: for kind 2, " Create animated glyph " must be highlighted and the other three plain.
  const char* buttons[] = {" Create glyph ", " Create grid ", " Create animated glyph ",
                           " Create animated grid glyph "};
  p.app.welcome_focus = WelcomeFocus::HomeCreateButtons;
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(buttons[kind]);
    p.app.picker_kind = static_cast<HomeWorkflowKind>(kind);
    // Wide enough for the last line of buttons.
    term::Buffer screen = draw_panel(p.app, 80);
    for (int other = 0; other < 4; ++other) {
      EXPECT_TRUE(TextHasLook(screen, buttons[other],
                              other == kind ? Look{Color::Black, Color::Cyan, Modifier::BOLD}
                                            : Look{Color::White, Color::DarkGray, Modifier::BOLD}));
    }
  }

  // While a workflow is open its pop-up replaces the creation block.
  p.app.workflow_step = HomeWorkflowStep::Import;
  EXPECT_FALSE(testing::find_text(draw_panel(p.app), "Creation Workflows"));
}

TEST(CurrentProjectPanel, ALowPanelCutsTheInfoLinesFirst) {
  OpenProject p;
  // Six rows leave four inside the border, which hold the same first four lines as the full-height
  // panel; the action row, at row 10 there, isn't drawn.
  term::Buffer screen = draw_panel(p.app, 44, 6);
  EXPECT_EQ(inner_rows(screen, 1, 5),
            padded_rows({"  Demo", "", "  Glyphs: 0", "    TTF: not built yet"}, 42));
  EXPECT_FALSE(testing::find_text(screen, "Actions"));
}

}  // namespace
}  // namespace tallowick
