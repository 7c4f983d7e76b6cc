/*
 * Draws the delete confirmation and the first-install guidance into in-memory buffers and reads
 * the cells back. The buffers start out full of "x", the box is located by its corner characters,
 * and then texts and styles are compared at positions worked out from that box. The guidance
 * wording depends on the terminal name found in the environment, so its tests hold those variables
 * unset first. The last test draws both dialogs into one buffer, where the order of the two calls
 * decides which is seen.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "term/buffer.h"
#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"
#include "tui/session/dialogs.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::ScopedEnv;

// The terminal-name variables, all unset unless a case sets one.
struct NoTerminalName {
  // The object has to be a named local that lives through the whole test. A test that wants a name
  // sets TERM_PROGRAM again in an inner block, which ends before this object does.
  ScopedEnv program{"TERM_PROGRAM", std::nullopt};
  ScopedEnv term{"TERM", std::nullopt};
  ScopedEnv ghostty{"GHOSTTY_RESOURCES_DIR", std::nullopt};
  ScopedEnv alacritty{"ALACRITTY_SOCKET", std::nullopt};
  ScopedEnv wezterm{"WEZTERM_PANE", std::nullopt};
  ScopedEnv kitty{"KITTY_PID", std::nullopt};
};

// A buffer covered with "x" so that what a dialog clears and what it leaves
// alone can both be seen.
term::Buffer covered_buffer(int width, int height) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) buffer.at(x, y).symbol = 'x';
  }
  return buffer;
}

// Joins the cells from x0 up to, but not including, x1. A string offset equals a cell offset only
// while the symbols are single bytes; a border character takes three.
std::string row_text(const term::Buffer& buffer, int y, int x0, int x1) {
  std::string text;
  for (int x = x0; x < x1; ++x) text += buffer.at(x, y).symbol;
  return text;
}

// Where a box's corners are, read back from the buffer.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Lets a test compare place and size in one EXPECT_EQ.
  bool operator==(const Box&) const = default;
};

// Takes the first top-left corner in reading order, then walks right and down to the matching
// corners. Both ends count: corners at columns 3 and 92 give a width of 90. Without a corner the
// result is all zeros. The scan starts at 0, 0, which fits buffers from covered_buffer.
Box find_box(const term::Buffer& buffer) {
  const term::Rect area = buffer.area();
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      if (buffer.at(x, y).symbol != "╭") continue;
      // If the closing corner is absent the walk stops at the edge of the area, and the width
      // comes out one larger than the space there is, so it can't equal a box that fits. The walk
      // down behaves the same.
      int right = x + 1;
      while (right < area.width && buffer.at(right, y).symbol != "╮") ++right;
      int bottom = y + 1;
      while (bottom < area.height && buffer.at(x, bottom).symbol != "╰") ++bottom;
      return Box{x, y, right - x + 1, bottom - y + 1};
    }
  }
  return Box{};
}

// Without a bg the cell's background must be Reset, not just anything. The modifier has to match
// exactly, so an extra attribute fails too.
bool is_style(const term::Cell& cell, Color fg, std::optional<Color> bg, Modifier modifier) {
  return cell.fg == fg && cell.bg == bg.value_or(Color::Reset) && cell.modifier == modifier;
}

// ---- Delete confirmation ------------------------------------------------------------

TEST(DeleteConfirmation, SizeAndPlaceInTheContentArea) {
  struct Case {
    term::Rect content;
    int buffer_width;
    int buffer_height;
    Box box;
  };
  // The box is centred in the content area with halves rounded down, then moved by the area's
  // origin: in 148 x 92 at 6, 4 the left edge is 6 + (148 - 94) / 2 = 33 and the top is 4 + (92 -
  // 7) / 2 = 46. The buffer is larger than the content there, so a forgotten origin would show.
  const std::vector<Case> cases = {
      {{0, 0, 96, 40}, 96, 40, {3, 16, 90, 7}},
      {{6, 4, 148, 92}, 160, 100, {6 + 27, 4 + 42, 94, 7}},
      {{0, 0, 120, 8}, 120, 8, {0 + 13, 1, 94, 6}},  // fewer than 9 rows: 6 high
      {{0, 0, 40, 4}, 40, 4, {0, 0, 40, 4}},         // never larger than the area
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.content.width) + "x" + std::to_string(c.content.height));
    TuiApp app;
    app.delete_confirm_selection = 0;
    term::Buffer buffer = covered_buffer(c.buffer_width, c.buffer_height);
    term::Frame frame(buffer);
    draw_delete_confirmation(frame, app, c.content, Color::Cyan);
    EXPECT_EQ(find_box(buffer), c.box);
    // The cells beside the box must still hold "x", which shows that only the box itself is
    // cleared. A box that touches the buffer's edge, as in 40 x 4, has no neighbour to read.
    if (c.box.x > 0) {
      EXPECT_EQ(buffer.at(c.box.x - 1, c.box.y).symbol, "x");
    }
    if (c.box.x + c.box.width < c.buffer_width) {
      EXPECT_EQ(buffer.at(c.box.x + c.box.width, c.box.y).symbol, "x");
    }
  }
}

TEST(DeleteConfirmation, TextTitleBordersAndButtonStyles) {
  TuiApp app;
  app.active_manifest = "/work/demo/tallowick.toml";
  // Selection 0 is CANCEL and 1 is DELETE. A value outside the two, here 2, highlights neither.
  struct Case {
    uint8_t selection;
    bool cancel_highlighted;
    bool delete_highlighted;
  };
  for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.selection));
    app.delete_confirm_selection = c.selection;
    // The box is 90 wide from column 3, so its inner cells are columns 4 to 91, 88 in all. That is
    // why the row reads below end at 92.
    term::Buffer buffer = covered_buffer(96, 40);
    term::Frame frame(buffer);
    draw_delete_confirmation(frame, app, term::Rect{0, 0, 96, 40}, Color::Cyan);

    // Title on the top border from the second cell, accent and bold; the
    // border itself light red.
    EXPECT_EQ(row_text(buffer, 16, 4, 22), " Confirm Deletion ");
    EXPECT_TRUE(is_style(buffer.at(5, 16), Color::Cyan, std::nullopt, Modifier::BOLD));
    EXPECT_TRUE(is_style(buffer.at(3, 16), Color::LightRed, std::nullopt, Modifier::NONE));
    EXPECT_TRUE(is_style(buffer.at(3, 19), Color::LightRed, std::nullopt, Modifier::NONE));
    EXPECT_EQ(buffer.at(3, 19).symbol, "│");

    // Five inner rows: empty, the question, empty, the buttons, empty; the
    // cells under the box are cleared.
    EXPECT_EQ(row_text(buffer, 17, 4, 92), std::string(88, ' '));
    EXPECT_EQ(row_text(buffer, 18, 4, 92), "  Delete project `demo`?" + std::string(88 - 24, ' '));
    // The two cells of indent carry no style of their own; the white text starts at column 6.
    EXPECT_TRUE(is_style(buffer.at(4, 18), Color::Reset, std::nullopt, Modifier::NONE));
    EXPECT_TRUE(is_style(buffer.at(6, 18), Color::White, std::nullopt, Modifier::NONE));
    EXPECT_EQ(row_text(buffer, 19, 4, 92), std::string(88, ' '));
    EXPECT_EQ(row_text(buffer, 20, 4, 92),
              std::string(35, ' ') + " CANCEL    DELETE " + std::string(35, ' '));
    EXPECT_EQ(row_text(buffer, 21, 4, 92), std::string(88, ' '));

    // The buttons are 8 cells each with a gap of 2, so 18 in all, which leaves 35 on either side
    // of the 88. CANCEL thus starts at 4 + 35 = 39, the gap at 47 and DELETE at 49.
    const term::Cell& cancel = buffer.at(39, 20);
    const term::Cell& gap = buffer.at(47, 20);
    const term::Cell& remove = buffer.at(49, 20);
    EXPECT_TRUE(c.cancel_highlighted
                    ? is_style(cancel, Color::Black, Color::Yellow, Modifier::BOLD)
                    : is_style(cancel, Color::White, Color::DarkGray, Modifier::NONE));
    EXPECT_TRUE(c.delete_highlighted
                    ? is_style(remove, Color::White, Color::Red, Modifier::BOLD)
                    : is_style(remove, Color::White, Color::DarkGray, Modifier::NONE));
    EXPECT_TRUE(is_style(gap, Color::Reset, std::nullopt, Modifier::NONE));
  }
}

TEST(DeleteConfirmation, CurrentProjectWhenTheFolderHasNoUsableName) {
  // None of these gives a name to show: no manifest, a path without a folder, the root folder, a
  // folder name that is not valid UTF-8, and a path whose last folder is "..".
  const std::vector<std::optional<std::filesystem::path>> manifests = {
      std::nullopt, "tallowick.toml", "/tallowick.toml", "/work/\xff\xfe/tallowick.toml",
      "/work/../tallowick.toml"};
  for (const auto& manifest : manifests) {
    SCOPED_TRACE(manifest ? manifest->string() : "no project");
    TuiApp app;
    app.active_manifest = manifest;
    app.delete_confirm_selection = 1;
    term::Buffer buffer = covered_buffer(96, 40);
    term::Frame frame(buffer);
    draw_delete_confirmation(frame, app, term::Rect{0, 0, 96, 40}, Color::Cyan);
    // The range 4 to 39 is exactly the 35 cells of the expected text.
    EXPECT_EQ(row_text(buffer, 18, 4, 39), "  Delete project `current project`?");
  }
}

// ---- First-install guidance ------------------------------------------------------------

// The inner rows of the guidance box, right-trimmed.
std::vector<std::string> guidance_rows(const term::Buffer& buffer, const Box& box) {
  std::vector<std::string> rows;
  for (int y = box.y + 1; y < box.y + box.height - 1; ++y) {
    std::string row = row_text(buffer, y, box.x + 1, box.x + box.width - 1);
    // Blanks are cut at both ends, so the expected rows hold no padding. In a blank row both
    // searches fail together; testing end alone is enough to keep substr from getting an invalid
    // start.
    const auto end = row.find_last_not_of(' ');
    const auto begin = row.find_first_not_of(' ');
    rows.push_back(end == std::string::npos ? "" : row.substr(begin, end - begin + 1));
  }
  return rows;
}

TEST(FirstInstallGuidance, SizePlaceAndLinesAtBothEndsOfTheSizeGate) {
  NoTerminalName no_terminal;
  struct Case {
    term::Rect content;
    int buffer_width;
    int buffer_height;
    Box box;
    std::vector<std::string> rows;
  };
  const std::string restart = "Restart all terminals to load the newly installed glyphs.";
  const std::string reboot =
      "If glyphs still appear as errors or [?] after restarting the terminals, reboot your "
      "computer.";
  const std::string resets =
      "This fully resets the processes that may still be using the old font state.";
  const std::string relaunch = "Then relaunch tallowick and check the sample/preview again.";
  const std::string dismiss = "Press Enter, Esc, or Space to dismiss this message.";
  // The reboot sentence is 93 cells long. It wraps in the 88 inner cells of the narrow box and
  // fits in the 104 of the wide one. Both boxes are 16 high, so each case lists 14 inner rows, and
  // the wrapped line uses up one of the blank rows at the end.
  const std::vector<Case> cases = {
      {{0, 0, 96, 40},
       96,
       40,
       {3, 12, 90, 16},
       {"", restart, "",
        "If glyphs still appear as errors or [?] after restarting the terminals, reboot your",
        "computer.", resets, relaunch, "", dismiss, "", "", "", "", ""}},
      {{6, 4, 148, 92},
       160,
       100,
       {6 + 21, 4 + 38, 106, 16},
       {"", restart, "", reboot, resets, relaunch, "", dismiss, "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.content.width) + "x" + std::to_string(c.content.height));
    TuiApp app;
    app.first_install_notice = true;
    term::Buffer buffer = covered_buffer(c.buffer_width, c.buffer_height);
    term::Frame frame(buffer);
    draw_first_install_guidance(frame, app, c.content, Color::Cyan);
    ASSERT_EQ(find_box(buffer), c.box);
    EXPECT_EQ(guidance_rows(buffer, c.box), c.rows);
    EXPECT_EQ(row_text(buffer, c.box.y, c.box.x + 1, c.box.x + 25), " First Install Guidance ");
    EXPECT_TRUE(
        is_style(buffer.at(c.box.x + 2, c.box.y), Color::Cyan, std::nullopt, Modifier::BOLD));
    EXPECT_TRUE(
        is_style(buffer.at(c.box.x, c.box.y + 3), Color::Yellow, std::nullopt, Modifier::NONE));

    // Line styles, read from the first letter of each line.
    const auto first_letter = [&](int row) {
      // The offset found in the text serves as a cell offset, which holds because these rows are
      // plain ASCII. The row must contain text: for a blank one the failed search turns into -1
      // and the left border would be read.
      const std::string text = row_text(buffer, row, c.box.x + 1, c.box.x + c.box.width - 1);
      return buffer.at(c.box.x + 1 + static_cast<int>(text.find_first_not_of(' ')), row);
    };
    EXPECT_TRUE(is_style(first_letter(c.box.y + 2), Color::Yellow, std::nullopt, Modifier::BOLD));
    EXPECT_TRUE(is_style(first_letter(c.box.y + 4), Color::White, std::nullopt, Modifier::NONE));
    // The extra 1 skips the top border. The dismiss line is inner row 8 in the narrow box, where
    // the reboot sentence takes two rows, and inner row 7 in the wide one.
    const int dismiss_row = c.box.y + 1 + (c.content.width == 96 ? 8 : 7);
    EXPECT_TRUE(is_style(first_letter(dismiss_row), Color::DarkGray, std::nullopt, Modifier::NONE));
  }
}

TEST(FirstInstallGuidance, TerminalPhraseFromTheEnvironment) {
  NoTerminalName no_terminal;
  TuiApp app;
  app.first_install_notice = true;
  {
    // Set inside its own block, so that this value has ended before the next block sets another.
    ScopedEnv program("TERM_PROGRAM", "WezTerm");
    term::Buffer buffer = covered_buffer(148, 92);
    term::Frame frame(buffer);
    draw_first_install_guidance(frame, app, term::Rect{0, 0, 148, 92}, Color::Cyan);
    EXPECT_EQ(guidance_rows(buffer, find_box(buffer))[1],
              "Restart all WezTerm terminals to load the newly installed glyphs.");
  }
  {
    // A program without a known name gives the same general wording as no name at all.
    ScopedEnv program("TERM_PROGRAM", "vscode");
    term::Buffer buffer = covered_buffer(148, 92);
    term::Frame frame(buffer);
    draw_first_install_guidance(frame, app, term::Rect{0, 0, 148, 92}, Color::Cyan);
    EXPECT_EQ(guidance_rows(buffer, find_box(buffer))[1],
              "Restart all terminals to load the newly installed glyphs.");
  }
}

TEST(FirstInstallGuidance, LiesOnTopOfTheConfirmation) {
  NoTerminalName no_terminal;
  TuiApp app;
  app.active_manifest = "/work/demo/tallowick.toml";
  app.delete_confirm_selection = 1;
  app.first_install_notice = true;
  term::Buffer buffer = covered_buffer(96, 40);
  term::Frame frame(buffer);
  draw_delete_confirmation(frame, app, term::Rect{0, 0, 96, 40}, Color::Cyan);
  // Has to come after the confirmation, since the later drawing wins. The guidance covers rows 12
  // to 27 in the same columns as the confirmation, whose rows 16 to 22 therefore vanish
  // completely.
  draw_first_install_guidance(frame, app, term::Rect{0, 0, 96, 40}, Color::Cyan);
  // The confirmation's top-left corner is now the guidance's left border, and
  // no word of the confirmation is left.
  EXPECT_EQ(buffer.at(3, 16).symbol, "│");
  EXPECT_TRUE(is_style(buffer.at(3, 16), Color::Yellow, std::nullopt, Modifier::NONE));
  for (int y = 0; y < 40; ++y) {
    EXPECT_EQ(row_text(buffer, y, 0, 96).find("Delete project"), std::string::npos);
  }
}

}  // namespace
}  // namespace tallowick
