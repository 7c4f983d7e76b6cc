// The Glyphs page of the built program in a real terminal (tmux), on a project
// made with the command line: browse, tune a threshold, compose, install with
// the real fontconfig, delete an animation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "project/manifest.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::TmuxDriver;

// Runs the built program in the workspace; fails the test unless it exits 0.
void run_cli(const HermeticHome& home, std::vector<std::string> args) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.working_dir = home.work().string();
  options.time_limit = testing::kEventLimit;
  Result<ProcessOutput> ran = run_process(argv, options);
  ASSERT_TRUE(ran) << ran.error().full_text();
  ASSERT_TRUE(ran->success()) << ran->status_text() << "\n" << ran->stdout_text << ran->stderr_text;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(GlyphsEndToEnd, BrowseTuneComposeInstallAndDeleteAnAnimation) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
  HermeticHome home;
  const fs::path pictures = home.root() / "pictures";
  int variant = 0;
  for (const char* name : {"one.png", "two.png", "three.png", "f1.png", "f2.png"}) {
    testing::write_tui_image(pictures / name, variant++);
  }
  run_cli(home, {"new-project", "demo"});
  run_cli(home, {"use-project", "demo", "create", "glyph", "--input",
                 (pictures / "one.png").string(), (pictures / "two.png").string()});
  run_cli(home, {"use-project", "demo", "create", "grid-glyph", "--input",
                 (pictures / "three.png").string(), "--rows", "2", "--cols", "2"});
  run_cli(home, {"use-project", "demo", "create", "animated-glyph", "--input",
                 (pictures / "f1.png").string(), (pictures / "f2.png").string(), "--fps", "4",
                 "--name", "walk"});
  const fs::path manifest = home.work() / "demo" / "tallowick.toml";
  ASSERT_TRUE(fs::is_regular_file(manifest));

  TmuxDriver::Options options;
  options.working_dir = home.work();
  options.argv = {TALLOWICK_BINARY, "use-project", "demo", "tui"};
  options.columns = 160;
  options.rows = 45;
  TmuxDriver tmux(options);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("loaded ")) << tmux.capture();

  // The list: the animation open with its frames, the glyphs with the
  // placeholder of a code point that the first build assigns, the grid with its
  // tiles; the animation's preview in half blocks.
  tmux.send_keys({"Tab"});
  ASSERT_TRUE(tmux.wait_for(" @ walk")) << tmux.capture();
  std::string screen = tmux.capture();
  for (const std::string text : {"[-]", "(Standard, 4 fps, 2 frames", "f1 U+------", "f2 U+------",
                                 "(grid 2x2)", "[r1,c1]", "[r2,c4]"}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
  EXPECT_TRUE(screen.find("\u2588") != std::string::npos ||
              screen.find("\u2580") != std::string::npos ||
              screen.find("\u2584") != std::string::npos)
      << screen;

  // Down to the first plain glyph (walk, f1, f2, one.png), Right into the
  // controls, Up raises its threshold of 64: the manifest holds 65.
  tmux.send_keys({"Down", "Down", "Down", "Right", "Up"});
  ASSERT_TRUE(tmux.wait_for("saved threshold override: 65")) << tmux.capture();
  Result<Manifest> on_disk = load_manifest(manifest);
  ASSERT_TRUE(on_disk) << on_disk.error().full_text();
  EXPECT_EQ(on_disk->threshold_overrides.at("one.png"), 65);
  EXPECT_NE(tmux.capture().find(" * U+------"), std::string::npos) << tmux.capture();

  // Left from the first control goes back to the list (an Esc followed at
  // once by a letter would read as Alt and the letter); "c" on the plain glyph
  // makes it a 2x2 grid whose tiles show.
  tmux.send_keys({"Left"});
  EXPECT_EQ(count(tmux.capture(), "[r1,c1]"), 1u);
  tmux.send_keys({"c"});
  ASSERT_TRUE(tmux.wait_for("created composition for one.png: 2x2")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("one.png (grid 2x2)")) << tmux.capture();
  EXPECT_EQ(count(tmux.capture(), "[r1,c1]"), 2u) << tmux.capture();
  on_disk = load_manifest(manifest);
  ASSERT_TRUE(on_disk) << on_disk.error().full_text();
  EXPECT_EQ(on_disk->compositions.at("one.png"),
            (CompositionDef{2, 2, BleedLevel::Weak, BleedLevel::Off}));

  // "i" builds and installs; the first install opens the guidance.
  tmux.send_keys({"i"});
  ASSERT_TRUE(tmux.wait_for("installing font...")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("installed font to ")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("First Install Guidance")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_until_gone("First Install Guidance")) << tmux.capture();
  // The build gave every glyph its code point, and the list shows them at once.
  ASSERT_TRUE(tmux.wait_for("f1 U+1")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("U+------"), std::string::npos) << tmux.capture();
  std::vector<fs::path> installed;
  for (const fs::directory_entry& e : fs::directory_iterator(home.managed_dir())) {
    if (e.path().extension() == ".ttf") installed.push_back(e.path());
  }
  ASSERT_EQ(installed.size(), 1u);
  ProcessOptions bounded;
  bounded.time_limit = testing::kEventLimit;
  Result<ProcessOutput> fc = run_process({"fc-list", "--format", "%{file}|%{family}\n"}, bounded);
  ASSERT_TRUE(fc && fc->success());
  const std::regex line(
      "(^|\n)" +
      std::regex_replace(installed[0].string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      R"(\|[^\n]*Demo)");
  EXPECT_TRUE(std::regex_search(fc->stdout_text, line)) << fc->stdout_text;

  // Back on the animation row (one.png's grid is row 3), "D" deletes it.
  tmux.send_keys({"k", "k", "k", "D"});
  ASSERT_TRUE(tmux.wait_for("deleted animation `walk`")) << tmux.capture();
  on_disk = load_manifest(manifest);
  ASSERT_TRUE(on_disk) << on_disk.error().full_text();
  EXPECT_TRUE(on_disk->animations.empty());
  EXPECT_TRUE(tmux.wait_until_gone(" @ walk")) << tmux.capture();

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

}  // namespace
}  // namespace tallowick
