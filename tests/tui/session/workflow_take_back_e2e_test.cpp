// The built program in a real terminal (tmux): what a creation workflow takes
// back when it is cancelled or the session ends, and what it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "project/manifest.h"
#include "support/dropped_inodes.h"
#include "support/eventually.h"
#include "support/fuse_mount.h"
#include "support/media_test_images.h"
#include "support/result_matchers.h"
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

// While the manifest does not parse (being edited), it says nothing of who
// recorded what: the cancel keeps every frame and the workflow, showing why,
// as does the session's end; the frames a command-line animation recorded
// meanwhile are there once the manifest is whole again.
TEST_F(WorkflowTakeBack, AManifestThatDoesNotParseKeepsEveryFile) {
  const std::vector<Ending> endings = {
      {"cancel, then cancel again once the manifest is whole",
       {{"Escape"}, {"q"}},
       {"home creation workflow canceled"},
       0},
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
    const std::string whole = testing::read_file(manifest);
    testing::write_file(manifest, whole + "[animations\n");
    if (ending.signal == 0) {
      tmux.send_keys({"Escape"});
      ASSERT_TRUE(tmux.wait_for("failed to parse " + manifest.string())) << tmux.capture();
      EXPECT_TRUE(tmux.wait_for("Creation Workflow In Progress")) << tmux.capture();
      EXPECT_EQ(testing::entry_names(images), held);
      testing::write_file(manifest, whole);
    }
    EXPECT_TRUE(end(tmux, ending)) << tmux.capture();
    EXPECT_EQ(testing::entry_names(images), held);
  }
}

// Create grid writes the picture's grid, then its reload fails on a picture
// still being copied into the project. The grid is the workflow's own: once
// the copy is whole, the cancel and the session's end take the picture back.
TEST_F(WorkflowTakeBack, TheGridTheWorkflowWroteDoesNotKeepItsPicture) {
  const std::vector<Ending> endings = {
      {"cancel",
       {{"Escape"}, {"Escape", "Escape"}, {"q"}},
       {"grid configuration canceled", "home creation workflow canceled"},
       0},
      {"SIGTERM", {}, {}, SIGTERM},
  };
  const fs::path whole = drops / "incoming.png";
  testing::write_tui_image(whole, 3);
  const std::string picture = testing::read_file(whole);
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    fresh_project();
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    ASSERT_TRUE(walk(tmux,
                     {{"Right", "Up", "Right", "Enter"},
                      {"paste:" + (drops / "p1.png").string()},
                      {"Enter"},
                      {"Enter"}},
                     {"Creation Workflow In Progress", "Images added: 1 ✓",
                      "then Continue to grid settings", "then Create Grid"}))
        << tmux.capture();
    // Half of a picture another program is copying in.
    testing::write_file(images / "incoming.png", picture.substr(0, picture.size() / 2));
    tmux.send_keys({"Right", "Right", "Right", "Right", "Enter"});
    ASSERT_TRUE(tmux.wait_for("incoming.png")) << tmux.capture();
    Result<Manifest> written = load_manifest(manifest);
    ASSERT_OK(written);
    ASSERT_EQ(written->compositions.size(), 1u);
    ASSERT_TRUE(written->compositions.contains("p1.png"));
    testing::write_file(images / "incoming.png", picture);
    EXPECT_TRUE(end(tmux, ending)) << tmux.capture();
    EXPECT_EQ(testing::entry_names(images), (std::vector<std::string>{"a.png", "incoming.png"}));
  }
}

// Holds a lease on a file, so that another process opening it waits in the
// kernel (until the lease goes, or for the system's lease-break time): a test
// sees the wait begin and acts while the other process is there.
class FileLease {
 public:
  explicit FileLease(const fs::path& file) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The kernel tells the holder of a breaking lease by SIGIO.
    ::sigaction(SIGIO, &ignore, &saved_);
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~FileLease() {
    let_go();
    ::sigaction(SIGIO, &saved_, nullptr);
  }
  FileLease(const FileLease&) = delete;
  FileLease& operator=(const FileLease&) = delete;

  bool held() const { return held_; }
  // Waits until another process waits to open the file.
  bool wanted() const {
    return testing::eventually([&] { return ::fcntl(fd_, F_GETLEASE) != F_WRLCK; });
  }
  void let_go() {
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
  struct sigaction saved_ {};
};

// Create animated grid glyph: the animation writes the first frame's grid,
// copies the second frame (which another process gave a grid of another
// size) and then times out on the manifest lock that process holds. The grid
// it wrote and the copy it made are the workflow's own: the cancel and the
// session's end take back the copy and every frame but the one another
// process recorded.
TEST_F(WorkflowTakeBack, WhatTheAnimationWroteBeforeItFailedDoesNotKeepTheFrames) {
  const std::vector<Ending> endings = {
      {"cancel",
       {{"Escape"}, {"Escape"}, {"q"}},
       {"animation configuration canceled", "home creation workflow canceled"},
       0},
      {"SIGTERM", {}, {}, SIGTERM},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    fresh_project();
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    ASSERT_TRUE(walk(tmux,
                     {{"4"}, {"paste:" + (drops / "walk.gif").string()}, {"Enter"}, {"Enter"}},
                     {"Creation Workflow In Progress", "Media added: 3 ✓",
                      "then Continue to animated grid settings",
                      "configure animated grid glyph in popup, then Create"}))
        << tmux.capture();
    std::vector<std::string> frames = testing::entry_names(images);
    std::erase(frames, "a.png");
    ASSERT_EQ(frames.size(), 3u);
    Result<Manifest> recorded = load_manifest(manifest);
    ASSERT_OK(recorded);
    recorded->compositions[frames[1]] = CompositionDef{3, 3, BleedLevel::Weak, BleedLevel::Off};
    ASSERT_TRUE(save_manifest(manifest, *recorded));
    // The copy of the second frame waits at its opening for the lease.
    FileLease lease(images / frames[1]);
    ASSERT_TRUE(lease.held()) << std::strerror(errno);
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(testing::eventually([&] {
      Result<Manifest> now = load_manifest(manifest);
      return now && now->compositions.contains(frames[0]);
    })) << tmux.capture();
    ASSERT_TRUE(lease.wanted()) << tmux.capture();
    {
      Result<ManifestLock> held = lock_manifest(manifest);
      ASSERT_OK(held);
      lease.let_go();
      ASSERT_TRUE(tmux.wait_for("timed out waiting for manifest lock")) << tmux.capture();
    }
    ASSERT_EQ(names_starting(images, "walk").size(), 4u) << "three frames and one copy";
    EXPECT_TRUE(end(tmux, ending)) << tmux.capture();
    EXPECT_EQ(testing::entry_names(images), (std::vector<std::string>{"a.png", frames[1]}));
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
