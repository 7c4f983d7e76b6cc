// The built program in a real terminal (tmux) asked to end while it cuts a
// GIF into frames: the extraction stops at the next frame, the program ends,
// and no frame folder is left in the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/media_test_images.h"
#include "tui/session/signals_e2e_fixture.h"

namespace tallowick {
namespace {

using namespace signals_e2e;
namespace fs = std::filesystem;

// A frame folder in `tmp` that holds its first frame.
bool first_frame_written(const fs::path& tmp) {
  for (const std::string& name : names_starting(tmp, "tallowick-frame-extract-gif-")) {
    if (fs::exists(tmp / name / "000001.png")) return true;
  }
  return false;
}

// A GIF of many frames that are slow to cut yet small on disk: each frame
// draws two pixels on a large canvas, and every frame written is the whole
// canvas. Cut without stopping, they take far longer than the session's wait
// for its jobs to end.
std::string slow_gif() {
  constexpr uint16_t kCanvas = 2000;
  std::vector<testing::GifFrameSpec> frames;
  for (uint16_t i = 0; i < 1200; ++i) {
    testing::GifFrameSpec frame = testing::gif_fill_frame(2, 1, static_cast<uint8_t>(1 + i % 3));
    frame.left = static_cast<uint16_t>(i % (kCanvas - 2));
    frame.top = static_cast<uint16_t>(i % kCanvas);
    frames.push_back(std::move(frame));
  }
  return testing::gif_bytes(kCanvas, kCanvas, frames);
}

TEST_F(SignalsEndToEnd, AGifExtractionStopsAtTheEndingRequestAndLeavesNoFrameFolder) {
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  testing::write_tui_image(root / "images/a.png");
  const fs::path gif = home.root() / "drops/long.gif";
  testing::write_file(gif, slow_gif());

  struct Case {
    const char* what;
    std::vector<std::string> keys;  // the quit, when by keys
    int signal;                     // else the signal sent
    int status;
  };
  const std::vector<Case> cases = {
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
      {"Esc cancels the workflow, q quits", {"Escape", "q"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    const auto pid = program_pid(tmux);
    ASSERT_TRUE(pid);
    tmux.send_keys({"3"});
    ASSERT_TRUE(tmux.wait_for("Creation Workflow In Progress")) << tmux.capture();
    tmux.paste(gif.string());
    ASSERT_TRUE(testing::eventually([&] { return first_frame_written(tmp); })) << tmux.capture();

    if (c.signal != 0) {
      ::kill(static_cast<pid_t>(*pid), c.signal);
    } else {
      tmux.send_keys({c.keys[0]});
      ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
      tmux.send_keys({c.keys[1]});
    }
    // The program's end is the event; the long limit only turns a hang into a
    // failure. Had the extraction gone on, the session would have given up on
    // it and left its frame folder behind.
    EXPECT_TRUE(wait_until_ended(*pid));
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(c.status))) << tmux.capture();
    EXPECT_EQ(names_starting(tmp, "tallowick-frame-extract-"), std::vector<std::string>{});
    EXPECT_EQ(testing::entry_names(root / "images"), std::vector<std::string>{"a.png"});
  }
}

}  // namespace
}  // namespace tallowick
