// The creation workflows of the Home page in a real terminal (tmux): a glyph
// workflow from pasted files to the Glyphs page, a grid workflow through the
// grid pop-up, an animated workflow from a video through the animation
// pop-up, a test-image export, and the file picker run on a display.
//
// Without a display variable the picker fails at once with its message and
// the workflow waits in its import step for a paste.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "project/manifest.h"
#include "support/media_test_images.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "term/width.h"
#include "tui/render/screen_texts.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::TmuxDriver;

constexpr const char* kPickerFailure =
    "file picker failed: file picker needs `zenity` or `kdialog` and a graphical display";

// A 16 x 16 picture of an X, black on transparent: its preview holds full,
// upper and lower half blocks.
void write_x(const fs::path& path) {
  RgbaImage image = testing::solid_rgba(16, 16, {255, 255, 255, 0});
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      if (std::abs(int(x) - int(y)) <= 1 || std::abs(int(x + y) - 15) <= 1) {
        testing::set_pixel(image, x, y, {0, 0, 0, 255});
      }
    }
  }
  fs::create_directories(path.parent_path());
  testing::write_image(path, image);
}

class WorkflowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
    manifest = testing::write_tui_manifest(project, "Demo");
    fs::create_directories(project / "images");
  }

  TmuxDriver::Options run(std::vector<std::pair<std::string, std::string>> env = {},
                          int columns = 160, int rows = 50) {
    TmuxDriver::Options options;
    options.working_dir = home.work();
    options.argv = {TALLOWICK_BINARY};
    options.env = std::move(env);
    options.columns = columns;
    options.rows = rows;
    return options;
  }

  // Waits for Home with the project open and starts the workflow of the
  // creation button reached by `keys` from the create input.
  void open_workflow(const TmuxDriver& tmux, const std::vector<std::string>& keys) {
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    tmux.send_keys(keys);
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Creation Workflow In Progress")) << tmux.capture();
  }

  Manifest stored_manifest() {
    Result<Manifest> loaded = load_manifest(manifest);
    EXPECT_TRUE(loaded) << loaded.error().full_text();
    return loaded ? *loaded : Manifest{};
  }

  HermeticHome home;
  fs::path project = home.work() / "demo";
  fs::path manifest;
  fs::path drops = home.root() / "drops";
};

TEST_F(WorkflowEndToEnd, GlyphWorkflowFromPastedFilesToTheGlyphsPage) {
  write_x(drops / "alpha.png");
  write_x(drops / "beta.png");
  TmuxDriver tmux(run());
  ASSERT_TRUE(tmux.started());
  open_workflow(tmux, {"Right", "Up"});
  ASSERT_TRUE(tmux.wait_for(kPickerFailure)) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("Create glyph: pick files in the file picker for this popup."));

  tmux.paste((drops / "alpha.png").string() + "\n" + (drops / "beta.png").string());
  ASSERT_TRUE(tmux.wait_for("Images added: 2 ✓")) << tmux.capture();

  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Tweaking Step")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("Image 1/2")) << tmux.capture();
  const std::string preview = tmux.capture();
  for (const char* block : {"█", "▀", "▄"}) {
    EXPECT_NE(preview.find(block), std::string::npos) << block << "\n" << preview;
  }

  // Left from Continue reaches the threshold; Up raises it.
  tmux.send_keys({"Left", "Up"});
  ASSERT_TRUE(tmux.wait_for("preview threshold set to 129 (custom)")) << tmux.capture();
  tmux.send_keys({"Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("next preview (2/2)")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(" Finish ")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
  // The Glyphs page lists both, the first with its threshold override; neither
  // has a code point before the first build.
  ASSERT_TRUE(tmux.wait_for("loaded 2 glyphs from ")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("* U+----- alpha"), std::string::npos) << tmux.capture();
  EXPECT_NE(tmux.capture().find("U+----- beta"), std::string::npos) << tmux.capture();

  EXPECT_TRUE(fs::is_regular_file(project / "images" / "alpha.png"));
  EXPECT_TRUE(fs::is_regular_file(project / "images" / "beta.png"));
  EXPECT_EQ(stored_manifest().threshold_overrides,
            (std::map<std::string, uint8_t>{{"alpha.png", 129}}));

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

TEST_F(WorkflowEndToEnd, GridWorkflowExportsATestImageAndCreatesTheGrid) {
  write_x(drops / "Big Tile.png");
  TmuxDriver tmux(run());
  ASSERT_TRUE(tmux.started());
  open_workflow(tmux, {"Right", "Up", "Right"});
  ASSERT_TRUE(tmux.wait_for(kPickerFailure)) << tmux.capture();

  // Quoted, as terminals drop a path with a blank.
  tmux.paste(fmt::format("'{}'", (drops / "Big Tile.png").string()));
  ASSERT_TRUE(tmux.wait_for("Images added: 1 ✓")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("then Continue to grid settings")) << tmux.capture();

  // Left from Continue reaches Export Test.
  tmux.send_keys({"Left", "Enter"});
  ASSERT_TRUE(tmux.wait_for("exported 1 test image(s) to ")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("Last export: ")) << tmux.capture();
  std::vector<std::string> exported;
  for (const auto& file : fs::directory_iterator(project / "test-images")) {
    exported.push_back(file.path().filename().string());
  }
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      exported[0],
      std::regex(
          "import_test_source_big_tile_png_gray_on_bp0_cp0_g100_th128_inv0_[0-9]+_f001\\.png")))
      << exported[0];

  tmux.send_keys({"Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("configure grid in popup: rows, cols, bleed, then Create Grid"))
      << tmux.capture();
  // Right four times reaches Create Grid.
  tmux.send_keys({"Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
  const Manifest stored = stored_manifest();
  ASSERT_EQ(stored.compositions.size(), 1u);
  EXPECT_EQ(stored.compositions.begin()->first, "Big Tile.png");
  EXPECT_EQ(stored.compositions.begin()->second,
            (CompositionDef{2, 2, BleedLevel::Weak, BleedLevel::Off}));
  // The Glyphs page holds its tiles: two rows of four emitted columns, not built
  // yet.
  EXPECT_TRUE(tmux.wait_for("[-] Big Tile.png (grid 2x2)")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("U+----- [r2,c4] big_tile_r2_c4")) << tmux.capture();

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

TEST_F(WorkflowEndToEnd, TheGridPopUpTakesTypedDigitsAtTheSmallestSize) {
  // At 96 x 40 the knob row is narrower than its layout: names shorten, but
  // every typed value shows whole.
  write_x(drops / "tile.png");
  TmuxDriver tmux(run({}, 96, 40));
  ASSERT_TRUE(tmux.started());
  open_workflow(tmux, {"Right", "Up", "Right"});
  ASSERT_TRUE(tmux.wait_for(kPickerFailure)) << tmux.capture();
  tmux.paste((drops / "tile.png").string());
  ASSERT_TRUE(tmux.wait_for("Images added: 1 ✓")) << tmux.capture();
  // The status line is cut at this width: the pop-ups' own texts tell the step.
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Tweaking Step")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(" Threshold: 128 ")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Grid Configuration")) << tmux.capture();

  // A digit after one digit makes two: rows 2 and "1" give 21; cols 2 and
  // "2" give 22, and from 1 (Backspace twice) "2" gives 12.
  tmux.send_keys({"1"});
  ASSERT_TRUE(tmux.wait_for("Rows: 21")) << tmux.capture();
  tmux.send_keys({"Right", "2"});
  ASSERT_TRUE(tmux.wait_for("Cols: 22")) << tmux.capture();
  tmux.send_keys({"BSpace", "BSpace", "2"});
  ASSERT_TRUE(tmux.wait_for("Cols: 12")) << tmux.capture();
  tmux.send_keys({"Right", "2"});
  ASSERT_TRUE(tmux.wait_for("STRONG")) << tmux.capture();
  tmux.send_keys({"Right", "0"});
  ASSERT_TRUE(tmux.wait_for("OFF")) << tmux.capture();
  tmux.send_keys({"1"});
  ASSERT_TRUE(tmux.wait_until_gone("OFF")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("WEAK"), std::string::npos) << tmux.capture();
  // Still on Home: neither digit switched the page.
  EXPECT_NE(tmux.capture().find("Creation Workflow In Progress"), std::string::npos)
      << tmux.capture();

  tmux.send_keys({"Right", "Enter"});
  ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("[-] tile.png (grid 21x12)")) << tmux.capture();
  const Manifest stored = stored_manifest();
  ASSERT_EQ(stored.compositions.size(), 1u);
  EXPECT_EQ(stored.compositions.at("tile.png"),
            (CompositionDef{21, 12, BleedLevel::Strong, BleedLevel::Weak}));
  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

TEST_F(WorkflowEndToEnd, AnimatedWorkflowFromAVideoToTheAnimation) {
  fs::create_directories(drops);
  ASSERT_TRUE(testing::make_video(drops / "walk.mkv", 3, 16));
  TmuxDriver tmux(run());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  tmux.send_keys({"3"});
  ASSERT_TRUE(tmux.wait_for("Creation Workflow In Progress")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for(kPickerFailure)) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("PICK/PASTE MEDIA HERE")) << tmux.capture();

  // The frames are cut on the worker.
  tmux.paste((drops / "walk.mkv").string());
  ASSERT_TRUE(tmux.wait_for("animation draft import: ")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("Media added: 3 ✓")) << tmux.capture();

  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("then Continue to animation settings")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for(" Frames: 1/3 ")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("configure animated glyph in popup, then Create")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("Configuring standard animation (frames: 3)")) << tmux.capture();
  // From FPS, Right reaches Create Animation.
  tmux.send_keys({"Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("created animation `")) << tmux.capture();
  const Manifest stored = stored_manifest();
  ASSERT_EQ(stored.animations.size(), 1u);
  EXPECT_EQ(stored.animations[0].frames.size(), 3u);

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

// Another process deletes the project while a workflow holds a picture
// dropped into it: Esc or "q" still ends the workflow, and the session says
// its project folder is gone.
TEST_F(WorkflowEndToEnd, AWorkflowWhoseProjectWasDeletedStillCloses) {
  write_x(drops / "alpha.png");
  for (const char* cancel : {"Escape", "q"}) {
    SCOPED_TRACE(cancel);
    manifest = testing::write_tui_manifest(project, "Demo");
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    open_workflow(tmux, {"Right", "Up"});
    ASSERT_TRUE(tmux.wait_for(kPickerFailure)) << tmux.capture();
    tmux.paste((drops / "alpha.png").string());
    ASSERT_TRUE(tmux.wait_for("Images added: 1 ✓")) << tmux.capture();

    fs::remove_all(project);
    tmux.send_keys({cancel});
    ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
    // Longer than the room the key hints leave it on the page: its middle
    // gives way.
    const std::string gone = "project folder " + project.string() +
                             " was deleted or replaced since this session opened it; nothing "
                             "was written";
    const std::string hints = " Tab panel   ↑/↓ navigate   Enter action   q quit | ";
    EXPECT_TRUE(tmux.wait_for(hints + fit_status_text(gone, 148 - term::display_width(hints))))
        << tmux.capture();
    tmux.send_keys({"q"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  }
}

TEST_F(WorkflowEndToEnd, ThePickerOnADisplayImportsWhatItPrints) {
  write_x(drops / "one.png");
  write_x(drops / "two words.png");
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  testing::write_file(bin / "zenity", "#!/bin/sh\nprintf '%s\\n%s\\n' '" +
                                          (drops / "one.png").string() + "' '" +
                                          (drops / "two words.png").string() + "'\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  std::string path = bin.string();
  for (const auto& [name, value] : TmuxDriver::default_env()) {
    if (name == "PATH") path += ":" + value;
  }
  TmuxDriver tmux(run({{"DISPLAY", ":0"}, {"PATH", path}}));
  ASSERT_TRUE(tmux.started());
  open_workflow(tmux, {"Right", "Up"});
  ASSERT_TRUE(tmux.wait_for("Images added: 2 ✓")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("file picker failed"), std::string::npos) << tmux.capture();
  EXPECT_TRUE(fs::is_regular_file(project / "images" / "one.png"));
  EXPECT_TRUE(fs::is_regular_file(project / "images" / "two words.png"));

  tmux.send_keys({"Escape"});
  ASSERT_TRUE(tmux.wait_for("home creation workflow canceled")) << tmux.capture();
  // The discarded workflow took its files back out.
  EXPECT_FALSE(fs::exists(project / "images" / "one.png"));
  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

}  // namespace
}  // namespace tallowick
