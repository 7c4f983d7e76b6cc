/*
 * Checks when the pipeline debug log is written, what it holds and how its artifact files are
 * named, by running sessions in a temporary work folder and comparing the text and file names they
 * leave. A session has to be started before events and artifacts are recorded; from then on log
 * lines and artifact files draw on one running number. The plain helpers for the switch, cell
 * size, labels and log tail are tested first, since the session tests depend on what they return.
 * The last part repeats a session with symbolic links in place of its outputs.
 */
#include "project/pipeline_debug.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::HermeticHome;
using testing::ScopedEnv;

// Log lines with their millisecond stamps replaced by "T".
std::vector<std::string> log_lines(const fs::path& log) {
  // The result is empty both for a missing log and for one with invalid UTF-8, because
  // read_last_lines returns nothing in either case.
  std::vector<std::string> out;
  for (const std::string& line : read_last_lines(log, 1000)) {
    // Just the bracket and the digits are replaced, so `[1234 #00001]` becomes `[T #00001]` and
    // the entry number can still be compared.
    out.push_back(std::regex_replace(line, std::regex(R"(^\[\d+)"), "[T"));
  }
  return out;
}

// The leading `::` picks GoogleTest's own namespace, whatever `testing` means inside tallowick.
// The two variables are set as members, so they are in place before SetUp and the test body run.
class PipelineDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reporting no window keeps the terminal that runs the tests out of the results; with the cell
    // variable unset as well, sessions fall back to a 1x2 cell.
    set_terminal_window_size_query([] { return std::optional<TerminalWindow>(); });
  }
  // The query is held outside the fixture, so it has to be cleared or it would carry over into
  // later tests.
  void TearDown() override { set_terminal_window_size_query(nullptr); }
  HermeticHome home_;
  ScopedEnv debug_{"TALLOWICK_DEBUG", "1"};
  ScopedEnv cell_{"TALLOWICK_DEBUG_CELL", std::nullopt};
  fs::path root() const { return home_.work() / "demo"; }
  fs::path log() const { return root() / "debug/pipeline.log"; }
};

TEST(PipelineDebugSwitch, ReadsTheVariable) {
  // Case is ignored for the off words, but spaces are not trimmed: `OFF` is off while ` 0` is on.
  // Any other text counts as on, even `no`.
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {std::nullopt, false}, {"", false},  {"0", false}, {"false", false}, {"False", false},
      {"OFF", false},        {" 0", true}, {"no", true}, {"yes", true},    {"1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnv env("TALLOWICK_DEBUG", c.value);
    EXPECT_EQ(pipeline_debug_enabled(), c.on);
  }
}

TEST(PipelineDebugSwitch, SetAndRemove) {
  // Starting from an unset variable, which reads as off, means the first check can pass only if
  // the setter had an effect.
  ScopedEnv env("TALLOWICK_DEBUG", std::nullopt);
  set_pipeline_debug_env(true);
  EXPECT_TRUE(pipeline_debug_enabled());
  set_pipeline_debug_env(false);
  EXPECT_FALSE(pipeline_debug_enabled());
}

TEST(DebugCellSize, VariableThenWindowThenFallback) {
  const DebugCellSize env{8, 16, "env:TALLOWICK_DEBUG_CELL"};
  const DebugCellSize fallback{};
  // Spaces and a plus sign are accepted around the numbers, but the separator must be a lower-case
  // `x` and both sides must be above zero. 4294967296 is 2^32, one more than 32 bits can hold, and
  // is rejected rather than wrapped to 0.
  const struct {
    std::optional<std::string> value;
    DebugCellSize want;
  } cases[] = {
      {" 8 x 16 ", env},
      {"+8x+16", env},
      {"8X16", fallback},
      {"0x16", fallback},
      {"8x0", fallback},
      {"8x", fallback},
      {"8x16x2", fallback},
      {"-8x16", fallback},
      {"8 16", fallback},
      {"", fallback},
      {std::nullopt, fallback},
      {"4294967296x1", fallback},
      {std::string("8x1\xff"), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // No window is passed, so a rejected value can end only in the fallback.
    EXPECT_EQ(resolve_debug_cell_size(c.value, std::nullopt), c.want);
  }
  // The cell is pixels divided by cells: 800 / 80 = 10 wide and 480 / 24 = 20 high.
  EXPECT_EQ(resolve_debug_cell_size(std::nullopt, TerminalWindow{80, 24, 800, 480}),
            (DebugCellSize{10, 20, "terminal-window-size 800x480 px over 80x24 cells"}));
  // A window without pixel sizes (or fewer pixels than cells) is not used.
  EXPECT_EQ(resolve_debug_cell_size(std::nullopt, TerminalWindow{80, 24, 0, 0}), fallback);
  // 40 pixels over 80 columns would give a cell width of 0 in whole numbers, so the window is
  // dropped although its height would do.
  EXPECT_EQ(resolve_debug_cell_size(std::nullopt, TerminalWindow{80, 24, 40, 480}), fallback);
}

TEST(DebugLabels, Slugify) {
  // Letters are lowered and other characters become underscores, apart from digits, hyphens and
  // underscores. Runs are not merged, so `a _b` gives two underscores, but nothing is left of the
  // non-ASCII letters at either end. A label with nothing left becomes `item`, so a file name
  // never lacks that part.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "item"},
      {"___", "item"},
      {"Foo Bar/baz.PNG", "foo_bar_baz_png"},
      {"tile-1_r1", "tile-1_r1"},
      {"a _b", "a__b"},
      {"\xc3\xa9t\xc3\xa9", "t"},
      {"02_standard_input_coverage", "02_standard_input_coverage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(slugify_debug_label(c.in), c.out);
  }
}

TEST(ReadLastLines, KeepsTheNewestInFileOrder) {
  HermeticHome home;
  const fs::path three = home.work() / "three.log";
  testing::write_file(three, "a\nb\nc\n");
  // Asking for more lines than exist returns them all, and the final newline adds no empty line.
  EXPECT_EQ(read_last_lines(three, 6), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(read_last_lines(three, 2), (std::vector<std::string>{"b", "c"}));
  const fs::path crlf = home.work() / "crlf.log";
  testing::write_file(crlf, "a\r\nb\n");
  EXPECT_EQ(read_last_lines(crlf, 1), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(read_last_lines(home.work() / "missing.log", 3).empty());
  const fs::path bad = home.work() / "bad.log";
  testing::write_file(bad, "a\n\xff\n");
  // One invalid UTF-8 byte empties the whole result, including the good line before it.
  EXPECT_TRUE(read_last_lines(bad, 3).empty());
}

TEST_F(PipelineDebugTest, SessionStartsTheLogAndNumbersEveryEntry) {
  // With no session open there is no log to write to, so this must leave no trace and use no
  // number.
  debug_event("lost", "before any session");
  start_debug_session(root(), "build");
  debug_event("build.start", "hello");
  const std::vector<uint8_t> data(64 * 64, 128);
  // Each coverage or bitmap call takes two numbers, one for the image and one for its terminal
  // preview: 3 and 4 here, 5 and 6 for the bitmap.
  debug_artifact_coverage("02_standard_input_coverage", "a.png", 64, 64, data);
  debug_artifact_bitmap("10_threshold_bitmap", "a.png", 2, 1, std::vector<uint8_t>{0, 1});
  // 3x3 needs 9 bytes but 4096 are given. The next event getting number 7 shows that the refused
  // call did not use one up.
  debug_artifact_coverage("bad", "size", 3, 3, data);  // wrong length: nothing, no number
  debug_event("after", "x");
  const std::string art = (root() / "debug/artifacts").string();
  EXPECT_EQ(log_lines(log()),
            (std::vector<std::string>{
                "[T] debug session start: build",
                "[T #00001] session: context=build cell=1x2 source=fallback:1x2",
                "[T #00002] build.start: hello",
                "[T #00003] artifact: coverage 64x64 " + art +
                    "/00003_02_standard_input_coverage_a_png.png",
                "[T #00004] artifact: coverage-terminal 64x64 cell=1x2 " + art +
                    "/00004_02_standard_input_coverage_a_png_terminal_preview.png",
                "[T #00005] artifact: bitmap 2x1 " + art + "/00005_10_threshold_bitmap_a_png.png",
                "[T #00006] artifact: bitmap-terminal 2x1 cell=1x2 " + art +
                    "/00006_10_threshold_bitmap_a_png_terminal_preview.png",
                "[T #00007] after: x",
            }));
  // The file prefix is the number of the matching log line, zero-padded so that name order is also
  // writing order.
  EXPECT_EQ(entry_names(root() / "debug/artifacts"),
            (std::vector<std::string>{"00003_02_standard_input_coverage_a_png.png",
                                      "00004_02_standard_input_coverage_a_png_terminal_preview.png",
                                      "00005_10_threshold_bitmap_a_png.png",
                                      "00006_10_threshold_bitmap_a_png_terminal_preview.png"}));
}

TEST_F(PipelineDebugTest, PreviewWidthFollowsTheCellShape) {
  // The height stays at 64 and the width is scaled by twice the cell width over its height: 9x16
  // gives 64 * 18 / 16 = 72. For 1x200 the result is 0.64, which still yields one column.
  const struct {
    const char* cell;
    const char* preview;
  } cases[] = {{"8x16", "64x64"}, {"9x16", "72x64"}, {"1x2", "64x64"}, {"1x200", "1x64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // This overrides the fixture's unset variable and must come before the session starts, as the
    // session line already reports the cell.
    ScopedEnv cell("TALLOWICK_DEBUG_CELL", c.cell);
    start_debug_session(root(), "tui.reload_glyphs");
    debug_artifact_coverage("s", "l", 64, 64, std::vector<uint8_t>(64 * 64, 1));
    const auto lines = log_lines(log());
    // Each start begins a fresh log, so every round has the same four lines: header, session,
    // image and preview. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], fmt::format("[T #00001] session: context=tui.reload_glyphs cell={} "
                                    "source=env:TALLOWICK_DEBUG_CELL",
                                    c.cell));
    EXPECT_EQ(lines[3],
              fmt::format("[T #00003] artifact: coverage-terminal {} cell={} {}", c.preview, c.cell,
                          (root() / "debug/artifacts/00003_s_l_terminal_preview.png").string()));
  }
}

TEST_F(PipelineDebugTest, RgbaArtifactAndRestart) {
  start_debug_session(root(), "build");
  // One pixel needs 4 bytes and 6 are given; unlike a coverage buffer of the wrong length, this is
  // still written. There is no preview, so the next event gets number 3.
  debug_artifact_rgba("01_standard_input_rgba", "x", RgbaImage{1, 1, {1, 2, 3, 4, 9, 9}});
  debug_event("e", "m");
  EXPECT_EQ(log_lines(log()),
            (std::vector<std::string>{
                "[T] debug session start: build",
                "[T #00001] session: context=build cell=1x2 source=fallback:1x2",
                "[T #00002] artifact: rgba 1x1 " +
                    (root() / "debug/artifacts/00002_01_standard_input_rgba_x.png").string(),
                "[T #00003] e: m"}));
  // A second start in the same folder replaces the log, restarts the numbers at 1 and removes the
  // earlier artifacts.
  start_debug_session(root(), "build");
  debug_event("again", "m");
  EXPECT_EQ(log_lines(log()),
            (std::vector<std::string>{"[T] debug session start: build",
                                      "[T #00001] session: context=build cell=1x2 "
                                      "source=fallback:1x2",
                                      "[T #00002] again: m"}));
  EXPECT_TRUE(entry_names(root() / "debug/artifacts").empty());
}

TEST_F(PipelineDebugTest, OffWritesNothing) {
  start_debug_session(root(), "build");
  {
    // The switch goes off while a session is open, which shows that it is read on each call and
    // not just at the start.
    ScopedEnv off("TALLOWICK_DEBUG", "off");
    debug_event("silenced", "x");
    start_debug_session(home_.work() / "other", "build");
  }
  // The two lines are the header and the session entry from before the switch went off.
  EXPECT_EQ(log_lines(log()).size(), 2u);
  EXPECT_FALSE(fs::exists(home_.work() / "other"));
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

// Every file below `dir` with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  // Comparing two such maps reveals added, removed and changed files, but not empty folders, which
  // are left out.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path().string()] = testing::read_file(entry.path());
  }
  return out;
}

// A link planted in the debug folder's place, its log's or its artefacts' turns
// that part of the log off; nothing it points to is written or removed.
TEST_F(PipelineDebugTest, PlantedLinksAreNeverFollowed) {
  const fs::path outside = home_.work() / "outside";
  struct Case {
    std::string name;
    fs::path link;
    fs::path target;
    bool log_written;
    bool artifacts_written;
  };
  const Case cases[] = {
      {"debug folder", root() / "debug", outside, false, false},
      {"log file", root() / "debug/pipeline.log", outside / "pipeline.log", false, true},
      {"artefacts folder", root() / "debug/artifacts", outside / "artifacts", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and not its target, so the last round's link goes without
    // touching `outside`, which is then rebuilt.
    fs::remove_all(root());
    fs::remove_all(outside);
    testing::write_file(outside / "pipeline.log", "someone's log\n");
    testing::write_file(outside / "artifacts/keep.png", "keep");
    testing::write_file(outside / "notes.txt", "mine");
    fs::create_directories(c.link.parent_path());
    // The targets must exist by now, because this test decides which kind of link is made, and
    // some platforms tell the two apart.
    if (fs::is_directory(c.target)) {
      fs::create_directory_symlink(c.target, c.link);
    } else {
      fs::create_symlink(c.target, c.link);
    }
    const auto before = files_below(outside);

    start_debug_session(root(), "build");
    debug_event("event", "one");
    debug_artifact_coverage("stage", "label", 2, 1, std::vector<uint8_t>{0, 255});

    EXPECT_EQ(files_below(outside), before);
    // The link must also survive, so replacing it with a real file or folder would fail too.
    EXPECT_TRUE(fs::is_symlink(c.link));
    // Paths below this link lead into `outside`, where a regular pipeline.log exists, so the next
    // check would mistake it for a written log.
    if (c.link == root() / "debug") continue;  // what lies behind it is checked above
    // symlink_status looks at the link itself, so a link to a regular file does not count as a
    // written log.
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(root() / "debug/pipeline.log")),
              c.log_written);
    // The folder test comes first because is_empty would follow a link, and would throw if the
    // folder were missing.
    EXPECT_EQ(fs::is_directory(fs::symlink_status(root() / "debug/artifacts")) &&
                  !fs::is_empty(root() / "debug/artifacts"),
              c.artifacts_written);
  }
}

}  // namespace
}  // namespace tallowick
