// The built program in a real terminal (tmux): what a creation workflow takes
// back when it is cancelled or the session ends, and what it leaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "project/manifest.h"
#include "support/dropped_inodes.h"
#include "support/eventually.h"
#include "support/fuse_mount.h"
#include "support/media_test_images.h"
#include "tui/session/signals_e2e_fixture.h"

namespace tallowick {
namespace {

using namespace signals_e2e;
namespace fs = std::filesystem;
using testing::TmuxDriver;

// How a session with a workflow open ends: keys (then the exit status 0) or a
// signal.
struct Ending {
  const char* what;
  std::vector<std::vector<std::string>> keys;  // each group waits for the next text
  std::vector<const char*> shown;              // shown after each group but the last
  int signal;
};

class WorkflowTakeBack : public SignalsEndToEnd {
 protected:
  void SetUp() override {
    SignalsEndToEnd::SetUp();
    if (IsSkipped()) return;
    testing::write_tui_image(drops / "p1.png", 1);
    testing::write_tui_image(drops / "p2.png", 2);
    testing::write_file(drops / "walk.gif", testing::gif_bytes(4, 4,
                                                               {testing::gif_fill_frame(4, 4, 1),
                                                                testing::gif_fill_frame(4, 4, 2),
                                                                testing::gif_fill_frame(4, 4, 3)}));
  }

  // A fresh project "demo" holding a.png.
  void fresh_project() {
    fs::remove_all(root);
    manifest = testing::write_tui_manifest(root, "Demo",
                                           "project_id = \"0123456789abcdef0123456789abcdef\"\n");
    testing::write_tui_image(images / "a.png");
  }

  // Sends each group of keys, waiting for its text; false when one is not shown.
  static bool walk(const TmuxDriver& tmux, const std::vector<std::vector<std::string>>& keys,
                   const std::vector<const char*>& shown) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].size() == 1 && keys[i][0].starts_with("paste:")) {
        tmux.paste(keys[i][0].substr(6));
      } else {
        tmux.send_keys(keys[i]);
      }
      if (i < shown.size() && !tmux.wait_for(shown[i])) return false;
    }
    return true;
  }

  // Ends the session as `ending` says and waits for the program's status.
  static bool end(const TmuxDriver& tmux, const Ending& ending) {
    if (ending.signal != 0) {
      const auto pid = program_pid(tmux);
      if (!pid) return false;
      ::kill(static_cast<pid_t>(*pid), ending.signal);
    } else if (!walk(tmux, ending.keys, ending.shown)) {
      return false;
    }
    return tmux.wait_for("program ended: " +
                         std::to_string(ending.signal == 0 ? 0 : 128 + ending.signal));
  }

  void run_cli(std::vector<std::string> args) {
    std::vector<std::string> argv{TALLOWICK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.working_dir = home.work().string();
    options.time_limit = testing::kEventLimit;
    options.env = {{"TMPDIR", tmp.string()}};
    Result<ProcessOutput> ran = run_process(argv, options);
    ASSERT_TRUE(ran) << ran.error().full_text();
    ASSERT_TRUE(ran->success()) << ran->status_text() << "\n"
                                << ran->stdout_text << ran->stderr_text;
  }

  fs::path drops = home.root() / "drops";
  fs::path root = home.work() / "demo";
  fs::path images = root / "images";
  fs::path manifest;
};

std::map<std::string, uint8_t> stored_thresholds(const fs::path& manifest) {
  Result<Manifest> loaded = load_manifest(manifest);
  EXPECT_TRUE(loaded) << loaded.error().full_text();
  return loaded ? loaded->threshold_overrides : std::map<std::string, uint8_t>{};
}

// A workflow whose tweak step saved a raised threshold for what it imported
// (pictures in Create glyph, a GIF's frames in Create animated glyph, at the
// animation pop-up) ends by its cancel, a quit or a signal: every ending takes
// back the same files, all the workflow placed, its own threshold entries
// notwithstanding, so the next build finds only what was there before.
TEST_F(WorkflowTakeBack, EveryEndingTakesBackWhatTheCancelTakesBack) {
  struct Workflow {
    const char* what;
    std::vector<std::vector<std::string>> keys;
    std::vector<const char*> shown;
    size_t thresholds;  // entries its tweak step saved
    Ending cancel;
    Ending quit;  // with the workflow still open
  };
  const std::string pictures = (drops / "p1.png").string() + "\n" + (drops / "p2.png").string();
  const std::vector<Workflow> workflows = {
      {"Create glyph, the first picture reviewed at threshold 129",
       {{"Right", "Up", "Enter"}, {"paste:" + pictures}, {"Enter"}, {"Left", "Up"}, {"Enter"}},
       {"Creation Workflow In Progress", "Images added: 2 ✓", "then use Next until Finish",
        "preview threshold set to 129 (custom)", "next preview (2/2)"},
       1,
       {"cancel", {{"Escape"}, {"q"}}, {"home creation workflow canceled"}, 0},
       {"quit from the Glyphs page", {{"2"}, {"q"}}, {"Tab panel"}, 0}},
      {"Create animated glyph, its frames at threshold 129 in the animation pop-up",
       {{"3"},
        {"paste:" + (drops / "walk.gif").string()},
        {"Enter"},
        {"Left", "Left", "Left", "Up"},
        {"Right", "Right", "Right", "Enter"}},
       {"Creation Workflow In Progress", "Media added: 3 ✓", "then Continue to animation settings",
        "preview threshold set to 129 (custom)", "Configuring standard animation (frames: 3)"},
       3,
       {"cancel",
        {{"Escape"}, {"Escape"}, {"q"}},
        {"animation configuration canceled", "home creation workflow canceled"},
        0},
       // There q first ends the frame picking, which leaves the workflow open.
       {"quit from the Glyphs page",
        {{"Escape"}, {"2"}, {"q"}, {"q"}},
        {"animation configuration canceled", "Tab panel", "animation import canceled"},
        0}},
  };
  for (const Workflow& workflow : workflows) {
    const std::vector<Ending> endings = {
        workflow.cancel,
        workflow.quit,
        {"SIGHUP", {}, {}, SIGHUP},
        {"SIGTERM", {}, {}, SIGTERM},
        {"SIGINT", {}, {}, SIGINT},
    };
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(workflow.what) + ", then " + ending.what);
      fresh_project();
      TmuxDriver tmux(run());
      ASSERT_TRUE(tmux.started());
      ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
      ASSERT_TRUE(walk(tmux, workflow.keys, workflow.shown)) << tmux.capture();
      ASSERT_EQ(stored_thresholds(manifest).size(), workflow.thresholds);
      ASSERT_GT(testing::entry_names(images).size(), 1u);
      EXPECT_TRUE(end(tmux, ending)) << tmux.capture();
      EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
    }
  }
}

// A command-line animation made from the same GIF while a Create animated
// glyph workflow holds its frames records them: the workflow's cancel and the
// session's end leave them to it.
TEST_F(WorkflowTakeBack, FramesAnotherProcessRecordedStay) {
  const std::vector<Ending> endings = {
      {"cancel", {{"Escape"}, {"q"}}, {"home creation workflow canceled"}, 0},
      {"SIGTERM", {}, {}, SIGTERM},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    fresh_project();
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    ASSERT_TRUE(walk(tmux, {{"3"}, {"paste:" + (drops / "walk.gif").string()}},
                     {"Creation Workflow In Progress", "Media added: 3 ✓"}))
        << tmux.capture();
    const std::vector<std::string> held = testing::entry_names(images);
    ASSERT_EQ(held.size(), 4u);
    run_cli({"use-project", "demo", "create", "animated-glyph", "--input",
             (drops / "walk.gif").string(), "--fps", "8", "--name", "walk"});
    Result<Manifest> recorded = load_manifest(manifest);
    ASSERT_TRUE(recorded) << recorded.error().full_text();
    ASSERT_EQ(recorded->animations.size(), 1u);
    const std::vector<std::string> frames = recorded->animations[0].frames;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(end(tmux, ending)) << tmux.capture();
    EXPECT_EQ(testing::entry_names(images), held);
    for (const std::string& frame : frames) {
      EXPECT_TRUE(fs::is_regular_file(images / frame)) << frame;
    }
  }
}

// An exFAT file system through FUSE, mounted before the fixture's hermetic home
// is made, so that the home and its projects lie on it.
struct ExfatMountedFirst {
  testing::FuseTempFolder exfat{testing::FuseKind::Exfat};
};

class WorkflowTakeBackOnExfat : private ExfatMountedFirst, public WorkflowTakeBack {
 protected:
  void SetUp() override {
    if (exfat.skip_reason()) GTEST_SKIP() << *exfat.skip_reason();
    if (auto why = testing::cannot_drop_kernel_caches()) GTEST_SKIP() << *why;
    WorkflowTakeBack::SetUp();
  }
};

// exFAT through FUSE numbers a file anew each time the kernel loads it: the
// pictures and frames a workflow placed, which the kernel has forgotten since,
// are still the very files placed for its cancel and the session's end.
TEST_F(WorkflowTakeBackOnExfat, WhatTheKernelForgotIsStillTakenBack) {
  struct Workflow {
    const char* what;
    std::vector<std::vector<std::string>> keys;
    std::vector<const char*> shown;
  };
  const std::string pictures = (drops / "p1.png").string() + "\n" + (drops / "p2.png").string();
  const std::vector<Workflow> workflows = {
      {"Create glyph",
       {{"Right", "Up", "Enter"}, {"paste:" + pictures}},
       {"Creation Workflow In Progress", "Images added: 2 ✓"}},
      {"Create animated glyph",
       {{"3"}, {"paste:" + (drops / "walk.gif").string()}},
       {"Creation Workflow In Progress", "Media added: 3 ✓"}},
  };
  const std::vector<Ending> endings = {
      {"cancel", {{"Escape"}, {"q"}}, {"home creation workflow canceled"}, 0},
      {"SIGTERM", {}, {}, SIGTERM},
  };
  for (const Workflow& workflow : workflows) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(workflow.what) + ", then " + ending.what);
      fresh_project();
      TmuxDriver tmux(run());
      ASSERT_TRUE(tmux.started());
      ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
      ASSERT_TRUE(walk(tmux, workflow.keys, workflow.shown)) << tmux.capture();
      const std::vector<std::string> held = testing::entry_names(images);
      ASSERT_GT(held.size(), 1u);
      for (const std::string& name : held) {
        ASSERT_TRUE(testing::renumber_by_dropping_caches(images / name)) << name;
      }
      EXPECT_TRUE(end(tmux, ending)) << tmux.capture();
      EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
    }
  }
}

}  // namespace
}  // namespace tallowick
