/*
 * Draws the installed fonts panel into an in-memory screen buffer and compares its text and cell
 * colours with what is expected. Each test fills a TuiApp by hand, draws it through draw_panel and
 * reads rows back with inner_rows or checks cells by column. No font file is opened: the entries
 * are plain values from font() and sample(). The app is changed between draws, so a later block in
 * a test starts from the focus, row and flags the one before left. A FixedClock has to be alive
 * while drawing, because animation frames and the copy note depend on the time.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.h"
#include "platform/clock.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "term/width.h"
#include "tui/home/drawing.h"

namespace tallowick {
namespace {

using std::chrono::milliseconds;
using term::Color;
using term::Modifier;
using testing::CellsHaveLook;
using testing::find_in_row;
using testing::find_text;
using testing::Look;
using testing::screen_dump;
using testing::TextHasLook;

const Modifier kBold = Modifier::BOLD;
const Modifier kNone = Modifier::NONE;

// No terminal the restart advice could name.
class NoTerminalName {
 public:
  // A nullopt value stands for a variable that is not set, so the terminal running the tests
  // cannot put its own name into the advice. The overrides last as long as this object.
  NoTerminalName() {
    for (const char* name : {"TERM_PROGRAM", "TERM", "GHOSTTY_RESOURCES_DIR", "ALACRITTY_SOCKET",
                             "WEZTERM_PANE", "KITTY_PID"}) {
      vars_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }
  }

 private:
  // Owns the overrides. They end with this object, so it has to be declared before the first draw
  // and kept to the end of the test.
  std::vector<std::unique_ptr<testing::ScopedEnv>> vars_;
};

// A fixed clock: `now` is what the panel reads.
class FixedClock {
 public:
  // The lambda captures `this`, not a copy of the time: a test that assigns `now` moves the
  // panel's clock at once. For the same reason the object must stay where it was built while the
  // scope is active.
  FixedClock() : scope_(Clock{{}, [this] { return now; }, {}}) {}
  // Far above zero, so a test can also step back from it, as the animation case 500 ms before the
  // start does. It is declared before scope_ and is therefore set before the clock that reads it
  // is installed.
  Instant now = Instant(std::chrono::hours(1000));

 private:
  ScopedClock scope_;
};

// `frames` pairs with `animations` by index and may be shorter: an animation line without an entry
// is drawn with neither a counter nor a frame below it.
InstalledFontEntry font(const std::string& name, std::vector<SampleRow> samples = {},
                        std::vector<std::string> animations = {},
                        std::vector<InstalledAnimationFrames> frames = {}) {
  InstalledFontEntry entry;
  entry.file_name = name;
  entry.ttf_path = "/fonts/tallowick/" + name;
  entry.sample_rows = std::move(samples);
  entry.animation_lines = std::move(animations);
  entry.animation_frames = std::move(frames);
  return entry;
}

// The third field joins the label and the text with a blank line between them: "Glyph: a" and "x"
// give "Glyph: a\n\nx".
SampleRow sample(const std::string& label, const std::string& text) {
  return {label, text, label + "\n\n" + text};
}

// Every call starts from an empty buffer, so nothing of an earlier draw can show through. Cyan is
// the accent, which is why highlighted cells are expected on Cyan and the panel's title in it.
term::Buffer draw_panel(const TuiApp& app, int width = 100, int height = 20) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_installed_fonts_panel(frame, app, buffer.area(), Color::Cyan);
  return buffer;
}

// The rows inside the panel's border (less the scrollbar column when
// `scrollbar` is set), trailing blanks removed.
std::vector<std::string> inner_rows(const term::Buffer& screen, int from, int to,
                                    bool scrollbar = false) {
  // Rows run from `from` up to but not including `to`, counted from the top of the screen with the
  // border as row 0. In a panel 40 wide the text is columns 1 to 38, or 1 to 37 when column 38
  // holds the scrollbar.
  std::vector<std::string> rows;
  for (int y = from; y < to; ++y) {
    std::string row = screen.row_text(y, 1, screen.area().width - (scrollbar ? 3 : 2));
    // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
    // is erased and comes out as "". The blanks cut here include the last cell of a button, so "
    // Uninstall Font " ends without its space in expected rows.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

// The list starts below the border and the six header lines.
constexpr int kListTop = 7;

// Drawn 120 wide because the advice without a terminal name takes 102 columns with its indent,
// more than the 98 inside a panel of the default width. The first draw uses an untouched app: no
// fonts and no usage figures.
TEST(InstalledFontsPanel, HeaderCountsUsageAndRestartAdvice) {
  NoTerminalName no_terminal;
  FixedClock clock;
  TuiApp app;
  term::Buffer screen = draw_panel(app, 120, 10);
  EXPECT_EQ(inner_rows(screen, 1, 9),
            (std::vector<std::string>{
                "",
                "  Found 0 installed tallowick fonts.",
                "  supplementary PUA usage unavailable on this machine.",
                "",
                "  restart all terminals to show new glyphs; if they still appear as errors or "
                "[?], reboot the computer",
                "",
                "  No installed tallowick TTF fonts found.",
                "",
            }))
      << screen_dump(screen);
  EXPECT_TRUE(TextHasLook(screen, " Installed tallowick fonts ", {Color::Cyan, {}, kNone}));
  EXPECT_TRUE(TextHasLook(screen, "Found 0", {Color::White, {}, kBold}));
  EXPECT_TRUE(TextHasLook(screen, "supplementary PUA", {Color::White, {}, kBold}));
  EXPECT_TRUE(TextHasLook(screen, "restart all", {Color::Yellow, {}, kBold}));
  EXPECT_TRUE(TextHasLook(screen, "No installed", {Color::DarkGray, {}, kNone}));

  app.installed_fonts = {font("a.ttf", {sample("Glyph: a", "x")})};
  // The figures are the total, the external use, tallowick's own use and what is available. From a
  // thousand up they are cut, not rounded, to one decimal: 131072 shows as 131.0k and 129573 as
  // 129.5k, while 999 is written out.
  app.codepoint_usage = InstalledCodepointUsage{131072, 999, 1500, 129573};
  // Set on top of the override in no_terminal. Locals are destroyed in reverse order, so this one
  // is undone first and the outer one after it.
  testing::ScopedEnv wezterm("TERM_PROGRAM", "WezTerm");
  screen = draw_panel(app, 120, 10);
  EXPECT_EQ(inner_rows(screen, 2, 6),
            (std::vector<std::string>{
                "  Found 1 installed tallowick font.",
                "  PUA usage: tallowick 1.5k / 131.0k used; external 999; available 129.5k",
                "",
                "  restart all WezTerm terminals to show new glyphs; if they still appear as "
                "errors or [?], reboot the computer",
            }))
      << screen_dump(screen);
}

// The highlight sits either on the font's name or on its button, chosen by uninstall_selected, and
// only while the list has the focus. The filled marker follows the selected font in all three
// cases, so it shows the current row even when nothing is highlighted.
TEST(InstalledFontsPanel, FontRowsByHighlightAndButtonFlag) {
  FixedClock clock;
  TuiApp app;
  app.installed_fonts = {font("first.ttf"), font("second.ttf")};
  app.selected_installed_font = 0;
  app.installed_font_row = 0;
  const Look accent_strong{Color::Black, Color::Cyan, kBold};
  const Look plain_button{Color::White, Color::DarkGray, kBold};
  struct Case {
    const char* why;
    WelcomeFocus focus;
    bool on_button;
    Look marker;
    Look family;
    Look button;
  };
  const std::vector<Case> cases = {
      {"highlighted, flag off",
       WelcomeFocus::InstalledFontList,
       false,
       {Color::White, {}, kNone},
       accent_strong,
       plain_button},
      {"highlighted, flag on",
       WelcomeFocus::InstalledFontList,
       true,
       {Color::Reset, {}, kNone},
       {Color::Reset, Color::Reset, kNone},
       accent_strong},
      {"current without focus",
       WelcomeFocus::ProjectList,
       false,
       {Color::Reset, {}, kNone},
       {Color::Reset, Color::Reset, kNone},
       plain_button},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    app.welcome_focus = c.focus;
    app.uninstall_selected = c.on_button;
    const term::Buffer screen = draw_panel(app);
    EXPECT_EQ(inner_rows(screen, kListTop, kListTop + 4),
              (std::vector<std::string>{" ● first.ttf   Uninstall Font", "",
                                        " ○ second.ttf   Uninstall Font", ""}))
        << screen_dump(screen);
    // Columns count from the border at 0. The marker with its blanks takes 1 to 3, "first.ttf"
    // takes 4 to 12, two blanks follow, and the 16 cells of the button start at 15. "second.ttf"
    // is one character longer, so its button starts at 16.
    EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop}, 3, c.marker));
    EXPECT_TRUE(CellsHaveLook(screen, {4, kListTop}, 9, c.family));
    EXPECT_TRUE(CellsHaveLook(screen, {15, kListTop}, 16, c.button));
    // The other font is never highlighted.
    EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop + 2}, 3, {Color::Reset, {}, kNone}));
    EXPECT_TRUE(CellsHaveLook(screen, {16, kListTop + 2}, 16, plain_button));
  }

  // Verbose paths: the path in DarkGray, or in the highlight with the family.
  app.verbose_paths = true;
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  app.uninstall_selected = false;
  term::Buffer screen = draw_panel(app);
  EXPECT_EQ(
      inner_rows(screen, kListTop, kListTop + 3),
      (std::vector<std::string>{" ● first.ttf  (/fonts/tallowick/first.ttf)   Uninstall Font", "",
                                " ○ second.ttf  (/fonts/tallowick/second.ttf)   Uninstall Font"}))
      << screen_dump(screen);
  // The highlight runs on through the path: 9 cells of name, 2 blanks and 28 for the path in its
  // brackets make 39.
  EXPECT_TRUE(CellsHaveLook(screen, {4, kListTop}, 39, accent_strong));
  EXPECT_TRUE(TextHasLook(screen, "  (/fonts/tallowick/second.ttf)", {Color::DarkGray, {}, kNone}));
}

TEST(InstalledFontsPanel, ButtonsWhileAFontTaskRuns) {
  FixedClock clock;
  TuiApp app;
  app.installed_fonts = {font("a.ttf"), font("b.ttf"), font("c.ttf")};
  // No outcome is sent, and the sender lives to the end of the test, so the task is still pending
  // at each draw.
  auto [sender, receiver] = make_channel<FontTaskOutcome>();
  app.install_task.receiver = std::move(receiver);
  // The task is tied to its font by path. Only b.ttf shows the spinner; the buttons of the other
  // two are greyed for as long as the task runs.
  app.install_task.target = app.installed_fonts[1].ttf_path;
  const Look greyed{Color::DarkGray, Color::Black, Modifier::DIM};
  // The spinner has four frames, so phase 4 is back at the first one.
  const char* frames[] = {"/", "|", "\\", "-", "/"};
  for (uint8_t phase = 0; phase < 5; ++phase) {
    SCOPED_TRACE(phase);
    app.install_task.spinner_phase = phase;
    const term::Buffer screen = draw_panel(app);
    const std::string removing = fmt::format(" {} Removing... ", frames[phase]);
    // Each font takes its own row and a blank one, which puts b.ttf at kListTop + 2. A five-letter
    // name ends at column 8, so buttons start at 11. The removing label is 15 cells wide, one less
    // than the usual button.
    EXPECT_EQ(find_in_row(screen, kListTop + 2, removing), 11) << screen_dump(screen);
    EXPECT_TRUE(CellsHaveLook(screen, {11, kListTop + 2}, 15, {Color::White, Color::Red, kBold}));
    EXPECT_TRUE(CellsHaveLook(screen, {11, kListTop}, 16, greyed));
    EXPECT_TRUE(CellsHaveLook(screen, {11, kListTop + 4}, 16, greyed));
  }
  // An install (no target) greys every button, the highlighted one too.
  app.install_task.target.reset();
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  app.uninstall_selected = true;
  const term::Buffer screen = draw_panel(app);
  for (int row : {0, 2, 4}) {
    EXPECT_EQ(find_in_row(screen, kListTop + row, " Uninstall Font "), 11);
    EXPECT_TRUE(CellsHaveLook(screen, {11, kListTop + row}, 16, greyed));
  }
}

// Below a width of 28 the text stops narrowing at 16 characters a line. In a panel 20 wide that
// makes 19 columns with the indent, one more than fits, so the sixteenth letter, "p", drops to a
// row of its own without an indent. The header still takes six rows at both widths, so kListTop
// holds.
TEST(InstalledFontsPanel, SampleRowsWrapToThePanelWidth) {
  FixedClock clock;
  TuiApp app;
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  app.installed_fonts = {
      font("a.ttf", {sample("Glyphs: mixed", thirty), sample("Grid: g", "ab\ncd")})};
  // Width 40: lines of 28 characters.
  term::Buffer screen = draw_panel(app, 40, 20);
  // The 30 characters break into 28 and 2, each piece indented by three. A line break inside the
  // sample text starts a new row as well, as "ab" and "cd" show.
  EXPECT_EQ(inner_rows(screen, kListTop, kListTop + 8),
            (std::vector<std::string>{" ● a.ttf   Uninstall Font", " ○ Glyphs: mixed",
                                      "   abcdefghijklmnopqrstuvwxyz01", "   23", " ○ Grid: g",
                                      "   ab", "   cd", ""}))
      << screen_dump(screen);
  EXPECT_TRUE(TextHasLook(screen, "Glyphs: mixed", {Color::Magenta, {}, kBold}));
  EXPECT_TRUE(CellsHaveLook(screen, {4, kListTop + 2}, 28, {Color::Cyan, {}, kBold}));
  EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop + 2}, 3, {Color::Reset, Color::Reset, kNone}));

  // Width 20: at least 16 characters a line.
  screen = draw_panel(app, 20, 20);
  // (The font row wraps onto a second line.)
  EXPECT_EQ(inner_rows(screen, kListTop + 3, kListTop + 6),
            (std::vector<std::string>{"   abcdefghijklmno", "p", "   qrstuvwxyz0123"}))
      << screen_dump(screen);

  // Highlighted: the marker in White, the label and text on the accent.
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  // Row 0 is the font's own row, so 1 is its first sample. The highlight covers the label and the
  // text below it but leaves the three indent cells of the text plain.
  app.installed_font_row = 1;
  screen = draw_panel(app, 40, 20);
  EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop + 1}, 3, {Color::White, {}, kNone}));
  EXPECT_EQ(find_in_row(screen, kListTop + 1, " ● Glyphs: mixed"), 1);
  EXPECT_TRUE(CellsHaveLook(screen, {4, kListTop + 1}, 13, {Color::Black, Color::Cyan, kBold}));
  EXPECT_TRUE(CellsHaveLook(screen, {4, kListTop + 2}, 28, {Color::Black, Color::Cyan, kBold}));
  EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop + 2}, 3, {Color::Reset, Color::Reset, kNone}));
  EXPECT_TRUE(TextHasLook(screen, "Grid: g", {Color::Magenta, {}, kBold}));
}

// The frame shown is the elapsed milliseconds times fps, divided by 1000 and wrapped at the number
// of frames. An animation with a single frame shows it without a counter.
TEST(InstalledFontsPanel, AnimationsShowTheFrameOfTheTime) {
  FixedClock clock;
  TuiApp app;
  app.started_at = clock.now;
  const std::string line = "Animation: walk (standard, 12 fps, 4 frames, gray n/a, th 128)";
  app.installed_fonts = {font("a.ttf", {}, {line, "Animation: one", "Animation: none"},
                              {{{"F1", "F2", "F3", "F4"}, 12}, {{"only"}, 12}})};
  struct Case {
    milliseconds elapsed;
    uint8_t fps;
    const char* counter;
    const char* frame;
  };
  // At 12 fps, 83 ms gives 996 / 1000 = 0, the first frame, and 84 ms gives 1008 / 1000 = 1, the
  // second. 1000 ms gives 12, which wraps to 0 with four frames. An fps of 0 counts as 1, so 2999
  // ms is index 2, the third frame. A time before the start shows the first frame.
  const std::vector<Case> cases = {
      {milliseconds(0), 12, "frame 1/4", "F1"},    {milliseconds(83), 12, "frame 1/4", "F1"},
      {milliseconds(84), 12, "frame 2/4", "F2"},   {milliseconds(250), 12, "frame 4/4", "F4"},
      {milliseconds(1000), 12, "frame 1/4", "F1"}, {milliseconds(2999), 0, "frame 3/4", "F3"},
      {milliseconds(-500), 12, "frame 1/4", "F1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    // Only the rate stored with the frames changes. The "12 fps" in the label is plain text and
    // stays as it is, also in the case that runs at 0.
    app.installed_fonts[0].animation_frames[0].fps = c.fps;
    clock.now = app.started_at + c.elapsed;
    const term::Buffer screen = draw_panel(app, 100, 20);
    EXPECT_EQ(
        inner_rows(screen, kListTop + 1, kListTop + 7),
        (std::vector<std::string>{" ○ " + line + "  " + c.counter, "   " + std::string(c.frame),
                                  " ○ Animation: one", "   only", " ○ Animation: none", ""}))
        << screen_dump(screen);
    EXPECT_TRUE(TextHasLook(screen, c.counter, {Color::DarkGray, {}, kNone}));
  }
  // Highlighted, the counter is on the accent without a modifier.
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  app.installed_font_row = 1;
  // The clock still stands 500 ms before the start, from the last case, so the first frame is
  // expected here.
  const term::Buffer screen = draw_panel(app, 100, 20);
  EXPECT_TRUE(TextHasLook(screen, "  frame 1/4", {Color::Black, Color::Cyan, kNone}));
  EXPECT_TRUE(TextHasLook(screen, "F1", {Color::Black, Color::Cyan, kBold}));
}

// A copy note appears only if its key names the highlighted row, it is less than 1.5 s old, and
// the highlight is not on the button. The key is the font's index, the kind of row and, for
// samples and animations, the index within that kind. Row 2 of the second font is therefore
// "1-animation-0": the sample before it does not count.
TEST(InstalledFontsPanel, CopyNoteWhileFreshOnTheHighlightedRow) {
  FixedClock clock;
  TuiApp app;
  app.installed_fonts = {
      font("a.ttf"),
      font("b.ttf", {sample("Glyph: x", "x")}, {"Animation: w"}, {{{"w"}, 1}}),
  };
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  app.selected_installed_font = 1;
  struct Case {
    const char* why;
    std::size_t row;
    std::string key;
    milliseconds age;
    bool on_button;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"the font row, just copied", 0, "1-path", milliseconds(0), false, true},
      {"the sample row at 1.499 s", 1, "1-sample-0", milliseconds(1499), false, true},
      {"the sample row at 1.5 s", 1, "1-sample-0", milliseconds(1500), false, false},
      {"a copy stamped later than now", 1, "1-sample-0", milliseconds(-3000), false, true},
      {"the animation row", 2, "1-animation-0", milliseconds(10), false, true},
      {"another row's key", 1, "0-sample-0", milliseconds(0), false, false},
      {"another font's key", 0, "0-path", milliseconds(0), false, false},
      {"the button carries the highlight", 0, "1-path", milliseconds(0), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    app.installed_font_row = c.row;
    app.uninstall_selected = c.on_button;
    // Stamped relative to the fixed time. The age of -3000 ms puts the stamp three seconds ahead,
    // and such a note counts as fresh.
    app.clipboard_notice = ClipboardNotice{clock.now - c.age, c.key};
    term::Buffer screen = draw_panel(app);
    // Counted from the top of the list: a.ttf and its blank line take 0 and 1, b.ttf is at 2, its
    // sample's label at 3 with the text at 4, and the animation's label at 5.
    const int offsets[] = {2, 3, 5};  // b.ttf's font row, sample and animation
    const int y = kListTop + offsets[c.row];
    const std::optional<int> at = find_in_row(screen, y, "copied to clipboard");
    EXPECT_EQ(at.has_value(), c.shown) << screen_dump(screen);
    if (at) {
      EXPECT_TRUE(CellsHaveLook(screen, {*at, y}, 19, {Color::Yellow, {}, kBold}));
    }
    // Without the focus the row shows no note.
    app.welcome_focus = WelcomeFocus::ProjectList;
    screen = draw_panel(app);
    EXPECT_FALSE(find_text(screen, "copied to clipboard").has_value());
    // Put back for the next case, which would otherwise be drawn without the focus and never show
    // its note.
    app.welcome_focus = WelcomeFocus::InstalledFontList;
  }
  app.installed_font_row = 0;
  app.uninstall_selected = false;
  app.clipboard_notice = ClipboardNotice{clock.now, "1-path"};
  // The note goes between the name and the button, so the button moves right while it is shown.
  EXPECT_EQ(inner_rows(draw_panel(app), kListTop + 2, kListTop + 3),
            std::vector<std::string>{" ● b.ttf  copied to clipboard   Uninstall Font"});
}

TEST(InstalledFontsPanel, WindowFollowsTheHighlightOnlyWithFocus) {
  FixedClock clock;
  TuiApp app;
  for (int i = 0; i < 6; ++i) {
    app.installed_fonts.push_back(
        font(fmt::format("f{}.ttf", i), {sample(fmt::format("Glyphs: s{}", i), "ab\ncd\nef")}));
  }
  // Each font takes six lines: 36 in all, in a list area of 8 rows (a panel
  // 16 rows high).
  app.selected_installed_font = 4;
  app.installed_font_row = 1;
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  // The anchor is the sample's second text line (label line 25 + 2): the
  // window starts 4 lines above it.
  term::Buffer screen = draw_panel(app, 40, 16);
  EXPECT_EQ(inner_rows(screen, kListTop, kListTop + 8, true),
            (std::vector<std::string>{"", " ○ f4.ttf   Uninstall Font", " ● Glyphs: s4", "   ab",
                                      "   cd", "   ef", "", " ○ f5.ttf   Uninstall Font"}))
      << screen_dump(screen);
  // The scrollbar sits in the last inner column.
  EXPECT_NE(screen.row_text(kListTop, 38, 1), " ");

  // The last font's sample: the window ends at the list's end.
  app.selected_installed_font = 5;
  screen = draw_panel(app, 40, 16);
  EXPECT_EQ(inner_rows(screen, kListTop + 6, kListTop + 8, true),
            (std::vector<std::string>{"   ef", ""}));

  // Without the focus the window starts at the top, the current row keeps its
  // filled marker without colour.
  app.welcome_focus = WelcomeFocus::ProjectList;
  screen = draw_panel(app, 40, 16);
  EXPECT_EQ(inner_rows(screen, kListTop, kListTop + 2, true),
            (std::vector<std::string>{" ○ f0.ttf   Uninstall Font", " ○ Glyphs: s0"}));
  // With font 5 selected the current row was out of view. Selecting font 0 brings its sample,
  // still row 1, into the window at the top, where the filled marker can be checked.
  app.selected_installed_font = 0;
  screen = draw_panel(app, 40, 16);
  EXPECT_EQ(inner_rows(screen, kListTop + 1, kListTop + 2, true),
            (std::vector<std::string>{" ● Glyphs: s0"}));
  EXPECT_TRUE(CellsHaveLook(screen, {1, kListTop + 1}, 3, {Color::Reset, {}, kNone}));
  EXPECT_TRUE(TextHasLook(screen, "Glyphs: s0", {Color::Magenta, {}, kBold}));
}

}  // namespace
}  // namespace tallowick
