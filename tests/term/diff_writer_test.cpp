/*
 * Checks the bytes that render_full and render_diff produce, in two ways: by feeding them to an
 * emulated terminal and comparing its screen with the buffer, and by comparing them with exact
 * escape sequences. A diff is only valid on a screen that already shows its first buffer, so the
 * replays feed each one to the screen that took the draw before it. The expected strings also show
 * that drawing starts from the default look and leaves the terminal in it.
 */
#include "term/diff_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vterm_screen.h"

namespace tallowick::term {
namespace {

using testing::VtermScreen;

// Shared by the colour test, which walks through every entry, and the random frames, which pick
// from it. Entries must stay distinct for the pairing in the colour test to give two different
// colours.
const std::vector<Color> kColors = {
    Color::Reset,           Color::Black,     Color::Red,
    Color::Green,           Color::Yellow,    Color::Blue,
    Color::Magenta,         Color::Cyan,      Color::Gray,
    Color::DarkGray,        Color::LightRed,  Color::LightGreen,
    Color::LightYellow,     Color::LightBlue, Color::LightMagenta,
    Color::LightCyan,       Color::White,     Color::Rgb(40, 44, 52),
    Color::Rgb(255, 0, 128)};

// Replays the full draw of `first` and then the diff to `second`, and checks
// that the emulated screen shows `second` without ever scrolling.
void expect_replay_matches(const Buffer& first, const Buffer& second) {
  // The screen takes its size from `second`, so both buffers need the same area for the first
  // comparison to make sense.
  VtermScreen screen(second.area().width, second.area().height);
  screen.feed(render_full(first));
  EXPECT_EQ(screen.difference(first), "") << "after the full draw";
  screen.feed(render_diff(first, second));
  EXPECT_EQ(screen.difference(second), "") << "after the diff";
  EXPECT_EQ(screen.scrolled_lines(), 0);
}

// Gathers the awkward cells in one frame: box lines, wide characters, combining accents, RGB
// colours and a mark in the last cell, where a plain write could scroll the screen.
Buffer scene_one() {
  Buffer b(Rect{0, 0, 20, 5});
  b.set_string(0, 0, "╭─ tallowick ─╮", fg(Color::Cyan).bold());
  b.set_string(1, 1, "漢字 wide", fg(Color::Yellow).with_bg(Color::Blue));
  b.set_string(0, 2, "e\u0301te\u0301 plain", {});
  b.set_string(0, 3, "rgb", fg(Color::Rgb(1, 2, 3)).with_bg(Color::Rgb(40, 44, 52)));
  b.set_string(19, 4, "Z", fg(Color::LightRed));  // the bottom-right cell
  return b;
}

// Starts from a copy, so only the edits differ. The x lands in column 2, the right half of the
// character at 1, so column 1 changes as well. The last wide character covers columns 18 and 19
// and replaces the Z. The new RGB foreground is one step of blue away from the old, a difference
// the diff must not lose.
Buffer scene_two() {
  Buffer b = scene_one();
  b.set_string(2, 1, "x", fg(Color::Green));      // over the right half of 漢
  b.set_string(5, 1, "全", bg(Color::DarkGray));  // a wide char over narrow ones
  b.set_string(0, 0, "plain", fg(Color::Reset).without_modifier(Modifier::BOLD));
  b.set_string(18, 4, "終", bg(Color::White));  // wide, ending at the bottom right
  b.set_string(0, 3, "RGB", fg(Color::Rgb(1, 2, 4)));
  return b;
}

// Each scene is replayed in both directions and from or to an empty buffer, because a diff has to
// erase what the next frame lacks as well as draw what it adds.
TEST(DiffWriter, ReplayShowsTheNextBufferCellByCell) {
  expect_replay_matches(scene_one(), scene_two());
  expect_replay_matches(scene_two(), scene_one());
  expect_replay_matches(Buffer(Rect{0, 0, 20, 5}), scene_one());
  expect_replay_matches(scene_one(), Buffer(Rect{0, 0, 20, 5}));
}

TEST(DiffWriter, EveryColourReachesTheTerminal) {
  Buffer b(Rect{0, 0, 4, static_cast<int>(kColors.size())});
  for (std::size_t i = 0; i < kColors.size(); ++i) {
    int y = static_cast<int>(i);
    // The background is taken three entries further on, wrapping at the end: with 19 colours,
    // entry 18 is paired with entry (18 + 3) % 19 = 2. Each colour thus serves as foreground and
    // as background.
    b.set_string(0, y, "fb", fg(kColors[i]).with_bg(kColors[(i + 3) % kColors.size()]));
    b.set_string(2, y, "B", fg(kColors[i]).bold());
  }
  expect_replay_matches(Buffer(b.area()), b);
}

TEST(DiffWriter, ColoursAndModifiersOnTheWire) {
  struct Case {
    Style style;
    std::string sgr;
  };
  const std::vector<Case> cases = {
      {fg(Color::Black), "30"},
      {fg(Color::Gray), "37"},
      {fg(Color::DarkGray), "90"},
      {fg(Color::White), "97"},
      {bg(Color::Red), "41"},
      {bg(Color::Gray), "47"},
      {bg(Color::LightRed), "101"},
      {bg(Color::White), "107"},
      {fg(Color::Rgb(1, 2, 3)), "38;2;1;2;3"},
      {bg(Color::Rgb(40, 44, 52)), "48;2;40;44;52"},
      {Style().bold(), "1"},
      {Style().with_modifier(Modifier::DIM), "2"},
      {fg(Color::Cyan).with_bg(Color::Black).bold(), "1;36;40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sgr);
    Buffer b(Rect{0, 0, 3, 2});
    b.set_string(1, 0, "x", c.style);
    // A full draw resets the look, goes home and clears, and then skips blank cells. Terminal
    // positions count from 1, so column 1 of row 0 is addressed as 1;2.
    EXPECT_EQ(render_full(b), "\x1b[0m\x1b[H\x1b[2J\x1b[1;2H\x1b[" + c.sgr + "mx\x1b[0m");
  }
}

TEST(DiffWriter, SendsOnlyChangedCellsWithTheFewestSgrChanges) {
  Buffer before(Rect{0, 0, 10, 3});
  before.set_string(0, 0, "abcdefghij", fg(Color::Red).bold());
  EXPECT_EQ(render_diff(before, before), "");

  Buffer after = before;
  // These styles are laid over cells that are already red and bold: adding DIM gives bold and dim
  // together, while removing BOLD leaves plain red.
  after.set_string(2, 0, "C", fg(Color::Red).with_modifier(Modifier::DIM));
  after.set_string(3, 0, "D", fg(Color::Red).without_modifier(Modifier::BOLD));
  // Bold remains from `before`, so 1 is sent along with the green. The cursor stands in column 4
  // after the D, and H is in column 7, hence the hop of three.
  after.set_string(7, 0, "H", fg(Color::Green));
  after.set_string(0, 1, "k", fg(Color::Reset).without_modifier(Modifier::BOLD));
  after.set_string(1, 1, "", fg(Color::Blue));  // draws nothing
  EXPECT_EQ(render_diff(before, after),
            "\x1b[1;3H\x1b[1;2;31mC"  // bold, dim and red from the default look
            "\x1b[22mD"               // bold and dim off together, red stays
            "\x1b[3C\x1b[1;32mH"      // a short hop on the same row
            "\x1b[2;1H\x1b[0mk");     // back to the default look: a reset is shortest
}

TEST(DiffWriter, DimAndBoldAreClearedTogether) {
  Buffer before(Rect{0, 0, 3, 1});
  Buffer after = before;
  after.set_string(0, 0, "a", fg(Color::Red).bold());
  after.set_string(1, 0, "b", fg(Color::Red).with_modifier(Modifier::DIM));
  after.set_string(2, 0, "c", Style().with_modifier(Modifier::BOLD | Modifier::DIM));
  // SGR 22 ends bold and dim alike, so going from bold to dim takes 22 and then 2 again. The c
  // only adds bold to dim, which needs no 22, and 39 brings back the default foreground. It is
  // also the last cell of this one-row buffer, hence the margin switch around it.
  EXPECT_EQ(render_diff(before, after),
            "\x1b[1;1H\x1b[1;31ma\x1b[22;2mb\x1b[1;39m\x1b[?7lc\x1b[?7h\x1b[0m");
}

TEST(DiffWriter, BottomRightCellIsWrittenWithoutAutomaticMargins) {
  Buffer before(Rect{0, 0, 3, 2});
  Buffer after = before;
  after.set_string(2, 1, "z", {});
  // With automatic margins off (?7l), writing the last column of the last row cannot wrap and
  // scroll the screen; ?7h turns them on again right after.
  EXPECT_EQ(render_diff(before, after), "\x1b[2;3H\x1b[?7lz\x1b[?7h");
}

TEST(DiffWriter, ControlCharactersNeverReachTheTerminal) {
  Buffer before(Rect{0, 0, 4, 2});
  Buffer after = before;
  // Only the control characters themselves vanish. The "[2J" behind the escape is plain text and
  // is drawn in three cells.
  after.set_string(0, 0, "\x1b[2J\u009b\x07", {});  // dropped by the drawing calls
  after.at(0, 1).symbol = '\x1b';                   // set by hand: sent as a space
  after.at(1, 1).symbol = "\u0085";
  after.at(2, 1).symbol = "\u00e9";  // C3 A9 is a letter, not a control
  // Both cells with a control symbol differ from the blank ones before, so they are sent, each as
  // a space, ahead of the letter.
  EXPECT_EQ(render_diff(before, after), "\x1b[1;1H[2J\x1b[2;1H  \u00e9");
}

TEST(DiffWriter, AnotherAreaIsRedrawnWhole) {
  Buffer small(Rect{0, 0, 2, 2});
  Buffer large(Rect{0, 0, 3, 2});
  large.set_string(0, 0, "a", {});
  // Cells of two different areas cannot be matched by position, so the diff falls back to the full
  // draw with its clearing of the screen.
  EXPECT_EQ(render_diff(small, large), render_full(large));
}

// Random frames built only through the buffer's own drawing calls, each
// replayed as a diff from the one before.
TEST(DiffWriter, RandomFramesReplayExactly) {
  // The seed is fixed and the standard defines this generator's output, so each run makes the same
  // frames and a reported frame number can be found again.
  std::mt19937 rng(1234);
  const std::vector<std::string> pieces = {"a", "bc", "漢", "字x",        "e\u0301", "─",
                                           "█", " ",  "Ω",  "\U000F0001", "ｱ",       "日本"};
  const int w = 17, h = 6;
  Buffer previous(Rect{0, 0, w, h});
  VtermScreen screen(w, h);
  screen.feed(render_full(previous));
  for (int frame = 0; frame < 60; ++frame) {
    SCOPED_TRACE(frame);
    Buffer next = previous;
    if (frame % 10 == 9) next.reset();
    // Zero edits are possible, so unchanged frames are replayed too.
    int edits = static_cast<int>(rng() % 12);
    for (int i = 0; i < edits; ++i) {
      Style s;
      if (rng() % 2) s.fg = kColors[rng() % kColors.size()];
      if (rng() % 2) s.bg = kColors[rng() % kColors.size()];
      if (rng() % 3 == 0) s.add_modifier = Modifier::BOLD;
      if (rng() % 4 == 0) s.sub_modifier = Modifier::BOLD;
      // Positions reach the last column, so wide pieces and styled stretches of up to four cells
      // can run over the right edge and rely on the buffer's clipping.
      int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
      if (rng() % 5 == 0) {
        next.set_style(Rect{x, y, 1 + static_cast<int>(rng() % 4), 1}, s);
      } else {
        next.set_string(x, y, pieces[rng() % pieces.size()], s);
      }
    }
    screen.feed(render_diff(previous, next));
    // A mismatch ends the test, because the next diff assumes the screen shows `previous`, and
    // every later frame would be compared on a wrong basis.
    ASSERT_EQ(screen.difference(next), "");
    previous = next;
  }
  EXPECT_EQ(screen.scrolled_lines(), 0);
}

}  // namespace
}  // namespace tallowick::term
