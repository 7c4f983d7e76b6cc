// How long a job's effects last: a media import cancelled with its workflow
// never reaches the next workflow, and the jobs of a session that ends take
// their child processes and temporary folders with them. Driven through the
// real key dispatch and paste handling, with the real import job and a fake
// `ffmpeg` that writes one frame and then waits to be released.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "font_build/build_lock.h"
#include "install/install_paths.h"
#include "platform/clock.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"
#include "term/event.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/slots.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using term::Key;
using term::KeyCode;
using testing::eventually;
using testing::FakePrograms;
using testing::HermeticHome;
using testing::ScopedEnv;

term::KeyEvent press(Key key) { return term::key_press(KeyCode::of(key)); }
term::KeyEvent press(char32_t c) { return term::char_press(c); }

std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(dir)) {
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// A project "demo" with two pictures, loaded as the session loads it, and a
// fake ffmpeg: it records its process id, writes frame 1, and writes frames 2
// and 3 and exits once `release` exists.
class JobLifetime : public ::testing::Test {
 protected:
  static fs::path made_folder(fs::path path) {
    fs::create_directories(path);
    return path;
  }

  void SetUp() override {
    testing::write_tui_image(images / "a.png", 0);
    testing::write_tui_image(images / "b.png", 1);
    testing::write_tui_image(fakes.scratch() / "frame.png", 1);
    testing::write_file(video, "not really a video");
    const std::string scratch = testing::shell_quote(fakes.scratch().string());
    fakes.add("ffmpeg",
              "[ \"$1\" = -version ] && exit 0\n"
              "for last; do :; done\n"
              "echo $$ > " +
                  scratch +
                  "/ffmpeg.pid\n"
                  "frame() { cp " +
                  scratch +
                  "/frame.png \"$(printf \"$last\" \"$1\")\"; }\n"
                  "frame 1\n"
                  "while [ ! -e " +
                  scratch +
                  "/release ]; do sleep 0.02; done\n"
                  "frame 2; frame 3\n");
    Result<TuiApp> loaded = load_app_state(home.work(), manifest, {});
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    app = std::move(*loaded);
  }

  // The key as the session dispatches it.
  void key(const term::KeyEvent& event) {
    const Status handled = handle_key_event(app, event);
    ASSERT_TRUE(handled) << handled.error().full_text();
  }

  // Starts the animated-glyph workflow and drops the video into it; returns
  // once ffmpeg runs and has written its first frame.
  void import_video_in_new_workflow() {
    key(press(U'3'));
    ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Import);
    ASSERT_TRUE(import_dropped_paths(app, video.string()));
    ASSERT_TRUE(app.media_import_task.busy());
    // The shell makes the file before it writes the line into it.
    ASSERT_TRUE(eventually([&] {
      const fs::path pid_file = fakes.scratch() / "ffmpeg.pid";
      return fs::exists(pid_file) && testing::read_file(pid_file).ends_with('\n');
    }));
    ASSERT_TRUE(eventually([&] { return !frame_folders().empty(); }));
  }

  uint64_t ffmpeg_pid() const {
    return std::stoull(testing::read_file(fakes.scratch() / "ffmpeg.pid"));
  }
  std::vector<std::string> frame_folders() const {
    return names_starting(tmp, "tallowick-frame-extract-");
  }

  HermeticHome home;
  fs::path tmp = made_folder(home.root() / "tmp");
  ScopedEnv tmpdir{"TMPDIR", tmp.string()};
  FakePrograms fakes;
  fs::path root = home.work() / "demo";
  fs::path images = root / "images";
  fs::path manifest = testing::write_tui_manifest(root, "Demo");
  fs::path video = home.root() / "drops/long.mkv";
  TuiApp app;
};

TEST_F(JobLifetime, AnImportCancelledWithItsWorkflowNeverReachesTheNextOne) {
  import_video_in_new_workflow();
  key(press(Key::Esc));  // cancel the workflow while "Processing" shows
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  key(press(U'3'));  // a new, empty workflow
  ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Import);
  ASSERT_TRUE(app.media_import_task.busy());

  testing::write_file(fakes.scratch() / "release", "");
  ASSERT_TRUE(eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return !app.media_import_task.busy();
  }));
  // The frames the cancelled import added are gone; the new workflow has none.
  EXPECT_EQ(testing::entry_names(images), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Import);
  EXPECT_EQ(app.imported_count, 0u);
  EXPECT_TRUE(app.added_files.empty());
  EXPECT_TRUE(app.animation_frames.empty());
  EXPECT_FALSE(app.media_import_cancelled) << "the next import is not cancelled";
  EXPECT_TRUE(frame_folders().empty());

  // The next import of this workflow is its own.
  fs::remove(fakes.scratch() / "ffmpeg.pid");
  ASSERT_TRUE(import_dropped_paths(app, video.string()));
  ASSERT_TRUE(eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return !app.media_import_task.busy();
  }));
  EXPECT_EQ(app.imported_count, 3u);
  EXPECT_EQ(app.status, "animation draft import: 3 frames selected");
}

TEST_F(JobLifetime, AnImportCancelledThenFailedLeavesNoCancelBehind) {
  fakes.add("ffmpeg",
            "[ \"$1\" = -version ] && exit 0\n"
            "echo $$ > " +
                testing::shell_quote((fakes.scratch() / "ffmpeg.pid").string()) +
                "\n"
                "while [ ! -e " +
                testing::shell_quote((fakes.scratch() / "release").string()) +
                " ]; do sleep 0.02; done\n"
                "echo 'not a video' >&2; exit 1\n");
  key(press(U'3'));
  ASSERT_TRUE(import_dropped_paths(app, video.string()));
  ASSERT_TRUE(eventually([&] { return fs::exists(fakes.scratch() / "ffmpeg.pid"); }));
  key(press(Key::Esc));
  key(press(U'3'));
  testing::write_file(fakes.scratch() / "release", "");
  ASSERT_TRUE(eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return !app.media_import_task.busy();
  }));
  EXPECT_TRUE(app.status->starts_with("animation frame import failed: ")) << *app.status;
  EXPECT_FALSE(app.media_import_cancelled);
}

TEST_F(JobLifetime, TheSessionsEndEndsFfmpegAndRemovesItsFrames) {
  import_video_in_new_workflow();
  const uint64_t pid = ffmpeg_pid();
  ASSERT_TRUE(process_exists(pid));

  end_session_jobs(app);
  EXPECT_FALSE(app.media_import_task.busy());
  EXPECT_FALSE(process_exists(pid)) << "ffmpeg is ended and reaped";
  EXPECT_TRUE(frame_folders().empty()) << "no extracted frames stay in the temporary folder";
  EXPECT_EQ(testing::entry_names(images), (std::vector<std::string>{"a.png", "b.png"}));
  // Work started after the session's end runs normally again.
  auto after = run_process({"/bin/sh", "-c", "echo ok"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->stdout_text, "ok\n");
}

TEST_F(JobLifetime, TheSessionsEndStopsAnInstallBuildAndLeavesNoStagingFolder) {
  // The test holds a lock the build needs, so the session ends at a known
  // point of the build: waiting for the build lock with its staging folder
  // made, or holding the build lock and waiting for the code-point registry.
  // The lock is let go once the session asks its work to stop, so the build
  // stops whether or not its wait heeds the request.
  fakes.add("fc-cache");
  const fs::path build_lock = root / kBuildLockFileName;
  const auto staging = [&] { return names_starting(root, ".build.tallowick-build-"); };
  for (const fs::path& held_path : {build_lock, registry_lock_path(home.managed_dir())}) {
    SCOPED_TRACE(held_path.filename().string());
    fs::create_directories(held_path.parent_path());
    Result<std::optional<LockFileGuard>> taken = try_create_lock_file(held_path);
    ASSERT_TRUE(taken && taken->has_value());
    LockFileGuard held = std::move(**taken);
    std::jthread letting_go([&held](std::stop_token stop) {
      while (!stop.stop_requested() && !shutdown_requested()) std::this_thread::sleep_for(1ms);
      held.release();
    });

    key(press(U'i'));
    ASSERT_TRUE(app.install_task.busy()) << app.status.value_or("");
    ASSERT_TRUE(eventually([&] {
      return !staging().empty() && (held_path == build_lock || fs::exists(build_lock));
    })) << app.status.value_or("");
    ASSERT_TRUE(app.install_task.busy());

    end_session_jobs(app);
    letting_go.request_stop();
    letting_go.join();
    EXPECT_FALSE(app.install_task.busy());
    EXPECT_TRUE(staging().empty()) << testing::entry_names(root).size();
    EXPECT_FALSE(fs::exists(root / "build")) << "the build was stopped, not finished";
    EXPECT_FALSE(fs::exists(build_lock));
  }
}

}  // namespace
}  // namespace tallowick
