// The staging folder a build writes into, on disk in this process: where it is
// made, which folders a build makes for it, and which staging folders it
// removes.
#include "font_build/output_staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "font_build/build_driver.h"
#include "font_build/build_lock.h"
#include "platform/advisory_lock.h"
#include "platform/shutdown.h"
#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::FailsWith;

// The build staging folders in `dir`.
std::vector<std::string> staging_folders(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(dir)) {
    if (name.find(".tallowick-build-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// A project in `work/demo` whose pictures lie outside it, in `pics`, so that
// a build can run after its folder is gone.
class OutputStaging : public ::testing::Test {
 protected:
  OutputStaging() {
    fs::create_directories(root_);
    testing::write_file(root_ / "tallowick.toml", "# manifest\n");
    project_.input_dir = home_.root() / "pics";
    testing::write_picture_png(project_.input_dir / "a.png", {".#.", "###", ".#."}, 2);
  }

  testing::HermeticHome home_;
  fs::path root_ = home_.work() / "demo";
  ProjectConfig project_ = testing::test_project(root_, 16);
};

// A build never makes the project folder: one deleted before the build stages
// its outputs fails the staging, and nothing is made, wherever the output
// folder lies. With the project there, missing folders on the way are made.
TEST_F(OutputStaging, AMissingProjectFolderIsNeverMadeAgain) {
  struct Case {
    const char* what;
    fs::path out_dir;
    bool project_there;
    fs::path made;  // the first folder on the way that is missing
  };
  const fs::path elsewhere = home_.root() / "elsewhere";
  const std::vector<Case> cases = {
      {"the output folder in the project", root_ / "build", false, root_},
      {"deeper in the project", root_ / "dist/fonts", false, root_},
      {"outside the project", elsewhere / "fonts", false, elsewhere},
      {"deeper in a project that is there", root_ / "dist/fonts", true, root_ / "dist"},
      {"outside a project that is there", elsewhere / "fonts", true, elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::remove_all(elsewhere);
    if (c.project_there) fs::create_directories(root_);
    project_.out_dir = c.out_dir;
    const Result<StagingFolder> staging = StagingFolder::create(project_);
    if (c.project_there) {
      ASSERT_OK(staging);
      EXPECT_EQ(staging->path().parent_path(), c.out_dir.parent_path());
      EXPECT_TRUE(fs::is_directory(staging->path()));
    } else {
      EXPECT_THAT(staging, FailsWith("project folder does not exist: " + root_.string()));
      EXPECT_FALSE(fs::exists(c.made));
    }
  }
}

// The lock of a staging folder just made is taken by another open description
// first, as a process judging the folder at that moment takes it: the build
// makes another folder, and the one it gave up does not stay behind.
TEST_F(OutputStaging, AFolderGivenUpToAnotherJudgingItIsRemoved) {
  std::vector<fs::path> made;
  const StagingHold judged_first = [&](const NoFollowFolder& home, std::string_view name) {
    const fs::path path = home.path() / name;
    made.push_back(path);
    std::optional<Result<NoFollowFolder>> judge;
    if (made.size() == 1) {
      judge.emplace(NoFollowFolder::open_existing(path));
      EXPECT_TRUE(*judge && try_advisory_lock((**judge).descriptor()) == LockAttempt::Taken);
    }
    return hold_staging_folder_in(home, name);
  };
  {
    Result<StagingFolder> staging = StagingFolder::create(project_, judged_first);
    ASSERT_OK(staging);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(staging->path(), made[1]);
    EXPECT_EQ(staging_folders(root_), std::vector<std::string>{made[1].filename().string()});
  }
  EXPECT_EQ(staging_folders(root_), std::vector<std::string>{});
}

// A staging folder given up each time (another process judging every one it
// makes) is tried a bounded number of times, each one removed, and not at all
// once the program is asked to end.
TEST_F(OutputStaging, TheTriesForAStagingFolderAreBoundedAndEndOnAStop) {
  struct Case {
    const char* what;
    bool stop;
    size_t tries;
  };
  for (const Case& c : {Case{"given up each time", false, 100}, Case{"asked to end", true, 0}}) {
    SCOPED_TRACE(c.what);
    size_t tries = 0;
    fs::path last;
    const StagingHold never_held = [&](const NoFollowFolder& home, std::string_view name) {
      ++tries;
      last = home.path() / name;
      return Result<std::optional<NoFollowFolder>>(std::optional<NoFollowFolder>());
    };
    if (c.stop) request_shutdown();
    const Result<StagingFolder> staging = StagingFolder::create(project_, never_held);
    clear_shutdown_request();
    EXPECT_EQ(tries, c.tries);
    if (c.stop) {
      EXPECT_THAT(staging, FailsWith(shutdown_error().full_text()));
    } else {
      EXPECT_THAT(staging, FailsWith("failed to create " + last.string() +
                                     ": Device or resource busy (os error 16)"));
    }
    EXPECT_EQ(staging_folders(root_), std::vector<std::string>{});
  }
}

// Staging folders named with this process's id are judged by their locks: a
// build of this process holds its own while it runs, through an open of its
// own. One whose lock is free is gone, old or new; one held through another
// open description stays.
TEST_F(OutputStaging, FoldersNamedWithThisProcesssIdAreJudgedByTheirLocks) {
  struct Case {
    const char* what;
    std::string name;
    bool held;
    bool old;
    bool removed;
  };
  const std::string prefix = ".build.tallowick-build-" + std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"free and old", prefix + "-7-0", false, true, true},
      {"free and old, aside after a swap", prefix + "-7-1.old", false, true, true},
      {"held and old", prefix + "-7-2", true, true, false},
      {"free and new", prefix + "-7-3", false, false, true},
      {"held and new", prefix + "-7-4", true, false, false},
  };
  std::vector<NoFollowFolder> holds;
  for (const Case& c : cases) {
    testing::write_file(root_ / c.name / "previews/a.png", "partial");
    if (c.old) {
      testing::set_file_times(root_ / c.name,
                              fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    if (c.held) {
      Result<NoFollowFolder> hold = NoFollowFolder::open_existing(root_ / c.name);
      ASSERT_OK(hold);
      ASSERT_EQ(try_advisory_lock(hold->descriptor()), LockAttempt::Taken);
      holds.push_back(std::move(*hold));
    }
  }
  ASSERT_OK(build_project(project_, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fs::exists(root_ / c.name), !c.removed);
  }
}

}  // namespace
}  // namespace tallowick
