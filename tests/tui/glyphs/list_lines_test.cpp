#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "font_build/build_driver.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/result_matchers.h"
#include "support/screen_text.h"
#include "tui/glyph_entry_fixtures.h"
#include "tui/glyphs/drawing.h"
#include "tui/glyphs/keys.h"
#include "tui/glyphs_page_fixtures.h"
#include "tui/jobs/slots.h"
#include "tui/model/glyphs.h"
#include "tui/session/frame.h"

namespace tallowick {
namespace {

using term::Color;
using term::Line;
using term::Modifier;
using term::Span;
using term::Style;
using testing::animation;
using testing::grid_entries;
using testing::plain_entry;

constexpr Color kAccent = Color::Cyan;
constexpr Color kMuted = Color::DarkGray;

Style yellow() { return term::fg(Color::Yellow); }
Style muted() { return term::fg(kMuted); }

// entries: 0 a.png, 1 f1.png, 2-13 g.png (2 rows x 6 emitted columns), 14 b.png;
// the walk animation plays f1.png and the missing f9.png.
TuiApp list_project() {
  TuiApp app;
  app.active_manifest = "p/tallowick.toml";
  app.config.threshold = 128;
  app.config.codepoint_start = 0xF0000;
  app.config.animations = {animation("walk", AnimationType::Standard, {"f1.png", "f9.png"}, 12)};
  app.glyph_entries = {plain_entry("a.png", 128), plain_entry("f1.png", 128)};
  for (GlyphEntry& e : grid_entries("g.png", 2, 6)) {
    e.threshold = 128;
    app.glyph_entries.push_back(e);
  }
  app.glyph_entries.push_back(plain_entry("b.png", 128));
  return app;
}

Line glyph_line(const char* marker, const std::string& codepoint, const std::string& name) {
  return Line({Span(marker, yellow()), Span(" " + codepoint + " ", muted()), Span(name)});
}

TEST(GlyphListLines, EachRowKindWithItsMarkersAndCodePoints) {
  TuiApp app = list_project();
  app.expanded_animations = {"walk"};
  app.expanded_compositions = {"g.png"};
  // The lock knows a.png, f1.png and the second tile; b.png was never built.
  app.glyph_lock_codepoints = {
      {"a.png", 0xF0010}, {"f1.png", 0xF0011}, {app.glyph_entries[3].source_file, 0xF0012}};
  app.glyph_entries[3].has_threshold_override = true;
  app.animation_frame_set = {"f9.png", "g.png", app.glyph_entries[2].source_file, "b.png"};

  const std::vector<GlyphRow> rows = build_glyph_rows(app);
  const std::vector<Line> lines = glyph_list_lines(rows, app, kAccent, kMuted);
  ASSERT_EQ(lines.size(), 18u);  // walk, 2 frames, a, g + 12 tiles, b

  EXPECT_EQ(lines[0],
            Line({Span("[-]", term::fg(kAccent)), Span(" "), Span(" @", term::fg(Color::Magenta)),
                  Span(" "), Span("walk", term::fg(Color::White).with_modifier(Modifier::BOLD)),
                  Span(" "), Span("(Standard, 12 fps, 2 frames, gray n/a, th 128)", muted())}));
  EXPECT_EQ(lines[1], Line({Span("  ", yellow()), Span("    "), Span("f1 ", muted()),
                            Span("U+F0011 ", muted()), Span("f1.png")}));
  EXPECT_EQ(lines[2], Line({Span(" +", yellow()), Span("    "), Span("f2 ", muted()),
                            Span("missing ", muted()), Span("f9.png")}));
  EXPECT_EQ(lines[3], glyph_line("  ", "U+F0010", "glyph_a.png"));
  EXPECT_EQ(lines[4],
            Line({Span(" +", yellow()), Span("[-]", term::fg(kAccent)), Span(" "),
                  Span("g.png", term::fg(Color::White)), Span(" "), Span("(grid 2x6)", yellow())}));
  // Tiles: the lock's code point for the second, a placeholder as wide as the
  // code points for the others, which were never built; the first tile is
  // picked but shows no marker, the second its override.
  EXPECT_EQ(lines[5], Line({Span("  ", yellow()), Span("    "), Span("U+----- ", muted()),
                            Span("[r1,c1] glyph_g.png")}));
  EXPECT_EQ(lines[6], Line({Span(" *", yellow()), Span("    "), Span("U+F0012 ", muted()),
                            Span("[r1,c2] glyph_g.png")}));
  EXPECT_EQ(lines[16], Line({Span("  ", yellow()), Span("    "), Span("U+----- ", muted()),
                             Span("[r2,c6] glyph_g.png")}));
  EXPECT_EQ(lines[17], glyph_line(" +", "U+-----", "glyph_b.png"));
}

// A glyph's code point is the lock's; one the lock does not know yet shows "U+"
// and as many dashes as the widest code point of the column has digits (the
// project's first one or one of the lock's), never a number of its own.
TEST(GlyphListLines, GlyphMarkersCodePointsAndPlaceholders) {
  struct Case {
    const char* name;
    bool overridden;
    bool picked;
    uint32_t start;
    std::map<std::string, uint32_t> lock;
    Line expected;
  };
  const std::vector<Case> cases = {
      {"override beats picked",
       true,
       true,
       0xF0000,
       {{"e5", 0xF0020}},
       glyph_line(" *", "U+F0020", "glyph_e5")},
      {"picked", false, true, 0xF0000, {{"e5", 0xF0020}}, glyph_line(" +", "U+F0020", "glyph_e5")},
      {"four digits at least",
       false,
       false,
       0xF0000,
       {{"e5", 0xE000}},
       glyph_line("  ", "U+E000", "glyph_e5")},
      {"not built yet, plane 15",
       false,
       false,
       0xF0000,
       {},
       glyph_line("  ", "U+-----", "glyph_e5")},
      {"not built yet, plane 16",
       false,
       false,
       0x100000,
       {},
       glyph_line("  ", "U+------", "glyph_e5")},
      {"added since the build, beside a lock in plane 16",
       false,
       false,
       0xFFFF0,
       {{"e0", 0xFFFFD}, {"e1", 0x100000}},
       glyph_line("  ", "U+------", "glyph_e5")},
      {"a start below the area", false, false, 0xE000, {}, glyph_line("  ", "U+----", "glyph_e5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.config.codepoint_start = c.start;
    for (std::size_t i = 0; i <= 5; ++i) {
      app.glyph_entries.push_back(plain_entry(fmt::format("e{}", i)));
    }
    app.glyph_lock_codepoints = c.lock;
    app.glyph_entries.back().has_threshold_override = c.overridden;
    if (c.picked) app.animation_frame_set.insert(app.glyph_entries.back().source_key);
    const std::vector<Line> lines =
        glyph_list_lines({GlyphRow{GlyphRow::Glyph{5}}}, app, kAccent, kMuted);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
}

TEST(GlyphListLines, AnimationSummaries) {
  TuiApp app = list_project();
  AnimationImportProcessingOptions gray;
  gray.grayscale_enabled = true;
  gray.grayscale.contrast = -12;
  gray.grayscale.gamma_percent = 150;
  AnimationDef grid = animation("sheet", AnimationType::Grid, {"a.png", "b.png", "a.png"}, 5);
  grid.grayscale_processing = gray;
  AnimationDef empty = animation("none", AnimationType::Standard, {}, 8);
  AnimationImportProcessingOptions off;
  empty.grayscale_processing = off;
  app.config.animations = {grid, empty};
  app.glyph_entries.back().threshold = 90;  // b.png differs from a.png

  const std::vector<Line> lines = glyph_list_lines(
      {GlyphRow{GlyphRow::Animation{0}}, GlyphRow{GlyphRow::Animation{1}}}, app, kAccent, kMuted);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].spans.front(), Span("[+]", term::fg(kAccent)));
  EXPECT_EQ(lines[0].spans.back(),
            Span("(Grid, 5 fps, 3 frames, gray ON B+0 C-12 G1.50, th var. threshold)", muted()));
  EXPECT_EQ(lines[1].spans.back(),
            Span("(Standard, 8 fps, 0 frames, gray OFF, th var. threshold)", muted()));
}

// ---- A project on disk, through the page's keys ---------------------------------------

term::KeyEvent key_enter() { return term::key_press(term::KeyCode::of(term::Key::Enter)); }

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The list as it reads, one text per row.
std::vector<std::string> list_texts(const TuiApp& app) {
  std::vector<std::string> out;
  for (const Line& line : glyph_list_lines(build_glyph_rows(app), app, kAccent, kMuted)) {
    std::string text;
    for (const Span& span : line.spans) text += span.content;
    out.push_back(text);
  }
  return out;
}

// The sample project of the page's tests, built once as the command line
// builds it, and loaded again with "R".
class GlyphListOnDisk : public ::testing::Test {
 protected:
  GlyphListOnDisk() { fakes_.add("fc-cache"); }
  void SetUp() override {
    ASSERT_OK(build_project(p_.app.config, false));
    ASSERT_OK(handle_glyph_key(p_.app, term::char_press(U'R')));
  }
  // Polls the task slots with the real clock until `done` holds.
  bool poll_until(const std::function<bool()>& done) {
    return testing::eventually([&] {
      poll_task_slots(p_.app, clock().now_monotonic());
      return done();
    });
  }

  testing::GlyphsProject p_;
  testing::FakePrograms fakes_;
};

// The built project's list from its animations down to b.png, with `added`
// rows after a.png; then grid.png's tiles.
std::vector<std::string> built_list(const std::vector<std::string>& added) {
  std::vector<std::string> rows = {
      "[-]  @ walk (Standard, 8 fps, 2 frames, gray n/a, th 128)",
      "      f1 U+F0012 walk_01.png",
      "      f2 U+F0013 walk_02.png",
      "[-]  @ spin (Grid, 12 fps, 1 frames, gray n/a, th 128)",
      "      f1 U+F000A spin.png",
      "   U+F0000 a",
  };
  rows.insert(rows.end(), added.begin(), added.end());
  rows.push_back(" * U+F0001 b");
  rows.push_back("  [-] grid.png (grid 2x2)");
  for (int tile = 0; tile < 8; ++tile) {
    rows.push_back(fmt::format("      U+F{:04X} [r{},c{}] grid_r{}_c{}", 2 + tile, 1 + tile / 4,
                               1 + tile % 4, 1 + tile / 4, 1 + tile % 4));
  }
  return rows;
}

// Whether the selected row's details say that its code point comes with the
// next build.
bool details_wait_for_the_build(const TuiApp& app) {
  term::Buffer screen(term::Rect{0, 0, 160, 45});
  term::Frame frame(screen);
  draw_frame(frame, app);
  return testing::find_text(screen, "  Code point: assigned at the next build").has_value();
}

// A source added since the last build (here the copy a creation workflow makes
// of a picture imported twice) has no code point until the next build; the
// number of its row is that of another glyph, b.png.
TEST_F(GlyphListOnDisk, ASourceAddedToABuiltProjectWaitsForItsCodePoint) {
  ASSERT_EQ(list_texts(p_.app), built_list({}));
  fs::copy_file(p_.root / "images" / "a.png", p_.root / "images" / "a_1.png");
  ASSERT_OK(handle_glyph_key(p_.app, term::char_press(U'R')));
  EXPECT_EQ(list_texts(p_.app), built_list({"   U+----- a_1"}));
  p_.select_glyph("a_1.png");
  EXPECT_TRUE(details_wait_for_the_build(p_.app));
  p_.select_glyph("a.png");
  EXPECT_FALSE(details_wait_for_the_build(p_.app));
}

// The install task builds: afterwards the list holds the code points that build
// gave, with no "R" needed.
TEST_F(GlyphListOnDisk, TheInstallTaskShowsTheCodePointsItsBuildGave) {
  fs::copy_file(p_.root / "images" / "a.png", p_.root / "images" / "a_1.png");
  ASSERT_OK(handle_glyph_key(p_.app, term::char_press(U'R')));
  ASSERT_EQ(list_texts(p_.app), built_list({"   U+----- a_1"}));
  ASSERT_OK(handle_glyph_key(p_.app, term::char_press(U'i')));
  ASSERT_TRUE(poll_until([&] { return !p_.app.install_task.busy(); }));
  ASSERT_TRUE(p_.app.status.value_or("").starts_with("installed font to "))
      << p_.app.status.value_or("");
  EXPECT_EQ(list_texts(p_.app), built_list({"   U+F0014 a_1"}));
  p_.select_glyph("a_1.png");
  EXPECT_FALSE(details_wait_for_the_build(p_.app));
}

// A new grid animation of a picture that has another grid takes a copy of it:
// the copy's tiles have no code points yet (by their positions they would show
// those of grid.png's tiles).
TEST_F(GlyphListOnDisk, TheFramesOfANewAnimationWaitForTheirCodePoints) {
  AnimationSetup setup;
  setup.frames = {"grid.png"};
  setup.name = "wave";
  setup.animation_type = AnimationType::Grid;
  setup.rows = 1;
  setup.cols = 2;
  p_.app.animation_setup.state = AnimationSetupState::Configure{setup};
  ASSERT_OK(handle_glyph_key(p_.app, key_enter()));
  ASSERT_TRUE(poll_until([&] { return !p_.app.create_animation_task.busy(); }));
  ASSERT_EQ(p_.app.status,
            "created animation `wave` (auto-duplicated 1 frame(s) for grid config conflicts)");
  p_.select_animation("wave");
  ASSERT_OK(handle_glyph_key(p_.app, key_enter()));  // opens it
  std::vector<std::string> expected = built_list({});
  expected.insert(expected.begin() + 5, {"[-]  @ wave (Grid, 8 fps, 1 frames, gray n/a, th 128)",
                                         "      f1 U+----- grid-1.png"});
  EXPECT_EQ(list_texts(p_.app), expected);
  p_.select_frame("grid-1.png");
  EXPECT_TRUE(details_wait_for_the_build(p_.app));
}

}  // namespace
}  // namespace tallowick
