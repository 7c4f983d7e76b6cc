// The built program in a real terminal (tmux): start, Home page, watch,
// resize, tabs, quit, a failed start, and the debug trace.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "term/input_decoder.h"
#include "tui/e2e_fixture.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TmuxDriver;

class TuiEndToEnd : public testing::TuiEndToEndFixture {
 protected:
  TuiEndToEnd() { terminal_rows = 45; }

  // A project "demo" whose font is "Demo Font", with `images` pictures.
  fs::path make_project(int images) {
    return TuiEndToEndFixture::make_project("demo", "Demo Font", images);
  }
};

// The SGR sequences right before `text` on the coloured screen.
std::string sgr_before(const std::string& screen, const std::string& text) {
  const std::size_t at = screen.find(text);
  if (at == std::string::npos) return "";
  std::size_t start = at;
  while (start > 0) {
    const std::size_t esc = screen.rfind('\x1b', start - 1);
    if (esc == std::string::npos) break;
    const std::size_t end = screen.find('m', esc);
    if (end == std::string::npos || end + 1 != start) break;
    start = esc;
  }
  return screen.substr(start, at - start);
}

TEST_F(TuiEndToEnd, AnEmptyWorkspaceShowsHomeAndQLeavesWithTheTerminalBack) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, std::vector<std::string>{"tui"}}) {
    SCOPED_TRACE(words.empty() ? "no command" : words[0]);
    TmuxDriver tmux(run(words));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("No project detected in this folder.")) << tmux.capture();
    ASSERT_TRUE(tmux.wait_for("no tallowick project in " + home.work().string())) << tmux.capture();
    const std::string screen = tmux.capture();
    for (const std::string text : {" 1 Home ", " 2 Glyphs ", " tallowick ", " v0.1.5 ", "q quit"}) {
      EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
    }
    EXPECT_EQ(tmux.pane_format("#{alternate_on}"), "1");

    tmux.send_keys({"q"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
    EXPECT_NE(tmux.capture().find("tui session closed for none"), std::string::npos)
        << tmux.capture();
    EXPECT_EQ(tmux.pane_format("#{alternate_on}"), "0");
  }
}

TEST_F(TuiEndToEnd, OneProjectOpensIsWatchedResizedAndTabbed) {
  make_project(3);
  const fs::path images = home.work() / "demo/images";
  TmuxDriver tmux(run({}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("loaded 3 glyphs from " + images.string())) << tmux.capture();
  std::string screen = tmux.capture();
  EXPECT_NE(screen.find("Glyphs: 3"), std::string::npos) << screen;
  EXPECT_NE(screen.find("TTF: not built yet"), std::string::npos) << screen;

  // A picture added from outside shows in the count (the watch looks about
  // once a second; the wait's limit is wide for a busy machine).
  testing::write_tui_image(images / "added.png", 1);
  EXPECT_TRUE(tmux.wait_for("Glyphs: 4")) << tmux.capture();

  tmux.resize(95, 40);
  ASSERT_TRUE(tmux.wait_for("Terminal too small")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Current: 95x40"), std::string::npos) << tmux.capture();
  tmux.resize(160, 45);
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();

  // Tab: the Glyphs title is highlighted (Black on Cyan) and Home's is not.
  EXPECT_EQ(sgr_before(tmux.capture(true), " 2 Glyphs ").find("46"), std::string::npos);
  tmux.send_keys({"Tab"});
  ASSERT_TRUE(tmux.wait_until_gone("[active]")) << tmux.capture();
  screen = tmux.capture(true);
  EXPECT_NE(sgr_before(screen, " 2 Glyphs ").find("46"), std::string::npos) << screen;
  EXPECT_EQ(sgr_before(screen, " 1 Home ").find("46"), std::string::npos) << screen;

  tmux.send_keys({"Escape"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  EXPECT_NE(tmux.capture().find("tui session closed for Demo Font"), std::string::npos)
      << tmux.capture();
  EXPECT_EQ(tmux.pane_format("#{alternate_on}"), "0");
}

TEST_F(TuiEndToEnd, AnUnfinishedPasteEndsAfterItsQuietTimesAndQQuitsAgain) {
  // A paste start whose end never comes, holding the path of a picture: the
  // paste is dropped after a second without input (no import), and once the
  // input has been quiet for the longer time its end marker is taken as lost
  // and "q" quits. Each "q" sent before that is taken as the paste's rest and
  // restarts the quiet time, so one is sent after each wait. The drop shows
  // nowhere, so this waits for time: a program slow to read under load may
  // take a "q" into the paste, so each wait is twice the one before.
  make_project(1);
  const fs::path picture = home.root() / "drops" / "cut.png";
  testing::write_tui_image(picture, 1);
  TmuxDriver tmux(run({}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("loaded 1 glyph")) << tmux.capture();
  ASSERT_TRUE(tmux.command({"send-keys", "-l", "\x1b[200~" + picture.string()}).has_value());
  std::optional<int> status;
  for (std::chrono::milliseconds wait = term::InputDecoder::kDroppedPasteQuiet + std::chrono::seconds(2);
       wait <= std::chrono::seconds(60) && !status; wait *= 2) {
    tmux.send_keys({"q"});
    status = tmux.wait_for_exit(wait);
  }
  EXPECT_EQ(status, 0) << tmux.capture();
  EXPECT_NE(tmux.capture().find("tui session closed for Demo Font"), std::string::npos)
      << tmux.capture();
  EXPECT_FALSE(fs::exists(home.work() / "demo/images/cut.png"));
  EXPECT_EQ(tmux.pane_format("#{alternate_on}"), "0");
}

TEST_F(TuiEndToEnd, UseProjectOpensTheNamedProject) {
  make_project(1);
  testing::write_tui_manifest(home.work() / "other", "Other Font");
  TmuxDriver tmux(run({"use-project", "demo", "tui"}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("loaded 1 glyph")) << tmux.capture();
  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  EXPECT_NE(tmux.capture().find("tui session closed for Demo Font"), std::string::npos)
      << tmux.capture();
}

TEST_F(TuiEndToEnd, AMalformedManifestEndsTheStartWithStatusOne) {
  const fs::path manifest = home.work() / "demo/tallowick.toml";
  testing::write_file(manifest, "font_name = [unclosed\n");
  TmuxDriver tmux(run({}));
  ASSERT_TRUE(tmux.started());
  EXPECT_EQ(tmux.wait_for_exit(), 1) << tmux.capture();
  const std::string screen = tmux.capture();
  EXPECT_NE(screen.find("failed to parse " + manifest.string()), std::string::npos) << screen;
  EXPECT_EQ(tmux.pane_format("#{alternate_on}"), "0");
}

TEST_F(TuiEndToEnd, TheDebugTraceRecordsTheStartAndTheKeys) {
  const fs::path log = home.root() / "tui-debug.log";
  TmuxDriver tmux(
      run({}, {{"TALLOWICK_TUI_DEBUG", "1"}, {"TALLOWICK_TUI_DEBUG_LOG", log.string()}}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("No project detected in this folder.")) << tmux.capture();
  tmux.send_keys({"x", "q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();

  const std::string text = testing::read_file(log);
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^\\[[0-9]+\\.[0-9]{3}\\] tallowick TUI debug log reset\n")))
      << text;
  for (const std::string event :
       {"] terminal.start.enable_raw_mode.before: \n", "] terminal.start.enable_raw_mode.after: \n",
        "] terminal.start.alternate_screen.after: \n",
        "] terminal.start.keypad_numeric_mode: enabled=true\n",
        "] terminal.start.bracketed_paste: enabled=true\n", "] tui.start: view=Welcome",
        "] event.read.key: code=Char('x') modifiers=none kind=press state=none\n",
        "] event.read.key: code=Char('q')",
        "] handle_key_event.route_welcome: ", "] event.dispatch.after: "}) {
    EXPECT_NE(text.find(event), std::string::npos) << event << "\n" << text;
  }
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tallowick
