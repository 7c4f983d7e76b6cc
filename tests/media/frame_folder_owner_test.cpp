// Frame folders in a temporary folder that other processes share: an import
// removes only those whose owner is gone, judged by the kernel lock a live
// extraction holds on its folder (which tells across process namespaces), the
// process id in the name and the folder's age, and removes nothing through a
// link.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/frame_extract.h"
#include "platform/env.h"
#include "platform/owned_folder.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/media_test_images.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPrefix = "tallowick-frame-extract-";

std::vector<std::string> frame_folders(const fs::path& tmp) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(tmp)) {
    if (name.starts_with(kPrefix)) out.push_back(name);
  }
  return out;
}

// A process id that no process has here.
uint64_t gone_pid() {
  uint64_t pid = 3999999;
  while (process_exists(pid)) --pid;
  return pid;
}

class FrameFolderOwners : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    testing::write_tui_manifest(home_.work() / "demo", "Demo");
    testing::write_file(
        gif_, testing::gif_bytes(
                  2, 2, {testing::gif_fill_frame(2, 2, 1), testing::gif_fill_frame(2, 2, 2)}));
  }

  // A GIF imported into the project by the built program, in a process of
  // its own.
  testing::Ran import_gif(const std::string& project) const {
    return testing::run_tallowick({"use-project", project, "create", "animated-glyph", "--input",
                                   gif_.string(), "--fps", "4"});
  }

  testing::HermeticHome home_;
  fs::path tmp_ = home_.root() / "tmp";
  fs::path gif_ = home_.root() / "drops/clip.gif";
};

TEST_F(FrameFolderOwners, AnImportRemovesOnlyTheFrameFoldersWhoseOwnerIsGone) {
  testing::ScopedEnv tmpdir("TMPDIR", tmp_.string());
  // What a link might lead to: never touched.
  const fs::path outside = home_.root() / "outside";
  testing::write_file(outside / "keep.txt", "mine");
  const std::string gone = std::to_string(gone_pid());
  // This test's own id: a process that runs here, other than the program.
  const std::string here = std::to_string(current_process_id());

  struct Case {
    const char* what;
    std::string name;
    bool held;  // its lock held through another open description
    bool old;   // its entry more than 120 s old
    bool link;  // a link to `outside` instead of a folder
    bool stays;
  };
  const std::vector<Case> cases = {
      {"held by a live extraction whose id is not known here", "video-" + gone + "-1", true, false,
       false, true},
      {"held, and old", "gif-" + gone + "-2", true, true, false, true},
      {"lock free, owner gone", "gif-" + gone + "-3", false, false, false, false},
      {"lock free, owner's id runs here, fresh", "video-" + here + "-4", false, false, false, true},
      {"lock free, owner's id runs here, old", "video-" + here + "-5", false, true, false, false},
      {"a link under a frame folder's name", "gif-" + gone + "-6", false, false, true, false},
  };
  std::vector<NoFollowFolder> holds;
  std::vector<std::string> staying;
  for (const Case& c : cases) {
    const fs::path path = tmp_ / (std::string(kPrefix) + c.name);
    if (c.stays) staying.push_back(path.filename().string());
    if (c.link) {
      fs::create_directory_symlink(outside, path);
      continue;
    }
    testing::write_file(path / "000001.png", "frame");
    fs::create_directory_symlink(outside, path / "escape");
    if (c.held) {
      auto held = hold_owned_folder(path);
      ASSERT_TRUE(held && *held) << c.what;
      holds.push_back(std::move(**held));
    }
    if (c.old) testing::set_file_times(path, fs::file_time_type::clock::now() - 200s);
  }
  const testing::Ran ran = import_gif("demo");
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(frame_folders(tmp_), staying);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = tmp_ / (std::string(kPrefix) + c.name);
    if (c.stays) {
      EXPECT_EQ(testing::read_file(path / "000001.png"), "frame");
    }
  }
  EXPECT_EQ(testing::entry_names(outside), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "mine");
}

// A frame folder named with the sweeping process's own id: a process of
// another process namespace (process 1 of a container sharing the temporary
// folder) may have made it, so its lock alone tells whether it is in use. The
// sweep is run here, by this process, whose id the folders carry.
TEST_F(FrameFolderOwners, OnesNamedWithTheSweepersOwnIdAreJudgedByTheirLock) {
  testing::ScopedEnv tmpdir("TMPDIR", tmp_.string());
  const std::string own = std::to_string(current_process_id());
  const std::string held = std::string(kPrefix) + "video-" + own + "-1";
  const std::string abandoned = std::string(kPrefix) + "gif-" + own + "-2";
  for (const std::string& name : {held, abandoned}) {
    testing::write_file(tmp_ / name / "000001.png", "frame");
  }
  std::optional<NoFollowFolder> hold;
  {
    auto taken = hold_owned_folder(tmp_ / held);
    ASSERT_TRUE(taken && *taken);
    hold = std::move(**taken);
  }
  remove_abandoned_frame_extract_dirs();
  EXPECT_EQ(frame_folders(tmp_), std::vector<std::string>{held});
  EXPECT_EQ(testing::read_file(tmp_ / held / "000001.png"), "frame");

  hold.reset();
  remove_abandoned_frame_extract_dirs();
  EXPECT_EQ(frame_folders(tmp_), std::vector<std::string>{});
}

// The fault as met: an extraction is under way (ffmpeg has written its first
// frame) when an import starts in another process namespace sharing the
// temporary folder, where the extraction's process id names no process. The
// extraction's frame folder stays, and both imports complete.
TEST_F(FrameFolderOwners, AnExtractionKeepsItsFolderWhileAnotherNamespaceImports) {
  const auto probe = run_process({"unshare", "--pid", "--fork", "--mount-proc", "true"});
  if (!probe || !probe->success()) {
    GTEST_SKIP() << "a new process namespace cannot be made here (unshare --pid --fork "
                    "--mount-proc): "
                 << (probe ? probe->stderr_text : probe.error().full_text());
  }
  testing::FakePrograms fakes;
  testing::ScopedEnv tmpdir("TMPDIR", tmp_.string());
  testing::write_tui_manifest(home_.work() / "other", "Other");
  const fs::path video = home_.root() / "drops/clip.mkv";
  testing::write_file(video, "not really a video");
  testing::write_tui_image(fakes.scratch() / "frame.png");
  // ffmpeg writes one frame, then finishes once the test lets it.
  const fs::path release = fakes.scratch() / "release";
  const std::string scratch = testing::shell_quote(fakes.scratch().string());
  fakes.add("ffmpeg", fmt::format("[ \"$1\" = -version ] && exit 0\n"
                                  "for last; do :; done\n"
                                  "cp {}/frame.png \"$(printf \"$last\" 1)\"\n"
                                  "while [ ! -e {} ]; do sleep 0.01; done\n",
                                  scratch, testing::shell_quote(release.string())));

  testing::Ran extraction;
  std::thread first([&] {
    extraction = testing::run_tallowick({"use-project", "other", "create", "animated-glyph",
                                         "--input", video.string(), "--fps", "4"});
  });
  // However the test goes on, ffmpeg is let go and the first import ends.
  struct Finish {
    const fs::path& release;
    std::thread& first;
    void now() {
      if (!first.joinable()) return;
      testing::write_file(release, "");
      first.join();
    }
    ~Finish() { now(); }
  } finish{release, first};
  const auto frame_written = [&] {
    for (const std::string& name : frame_folders(tmp_)) {
      if (fs::exists(tmp_ / name / "000001.png")) return true;
    }
    return false;
  };
  const bool started = testing::eventually(frame_written);
  std::optional<testing::Ran> there;
  if (started) {
    auto ran =
        run_process({"unshare", "--pid", "--fork", "--mount-proc", TALLOWICK_BINARY, "use-project",
                     "demo", "create", "animated-glyph", "--input", gif_.string(), "--fps", "4"});
    if (ran) there = testing::Ran{ran->exit_code.value_or(-1), ran->stdout_text, ran->stderr_text};
  }
  const std::vector<std::string> during = frame_folders(tmp_);
  finish.now();

  ASSERT_TRUE(started) << extraction.err;
  ASSERT_TRUE(there);
  EXPECT_EQ(there->status, 0) << there->err;
  EXPECT_EQ(during.size(), 1u);
  EXPECT_EQ(extraction.status, 0) << extraction.err;
  EXPECT_EQ(frame_folders(tmp_), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
