// The built program sweeping what killed processes leave behind (a new
// project's hidden folder, a deletion's, a build's staging folder, a frame
// folder, the temporary file of a write), run for real on a file system that
// takes kernel locks and on one that takes none: every kind is judged by one
// rule, so a leftover goes once its maker is gone, and never while its maker
// still works in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/advisory_lock.h"
#include "platform/atomic_write.h"
#include "platform/leftovers.h"
#include "platform/owned_folder.h"
#include "project/manifest.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/media_test_images.h"
#include "support/process_state.h"
#include "support/removal_pause.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::gone_process_id;
using testing::KernelLocks;
using testing::Ran;
using testing::run_tallowick;

std::vector<std::string> names_beginning(const fs::path& folder, std::string_view start) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(folder)) {
    if (name.starts_with(start)) out.push_back(name);
  }
  return out;
}

// A time the sweeps take for more than 120 s ago.
fs::file_time_type long_ago() { return fs::file_time_type::clock::now() - 200s; }

// The built program started in a child process without kernel locks and left
// to run beside the test; killed and reaped when the test leaves it.
class RunWithoutKernelLocks {
 public:
  RunWithoutKernelLocks(const std::vector<std::string>& args, const fs::path& outputs) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(testing::exec_tallowick(args, outputs, KernelLocks::Refused));
  }
  ~RunWithoutKernelLocks() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RunWithoutKernelLocks(const RunWithoutKernelLocks&) = delete;
  RunWithoutKernelLocks& operator=(const RunWithoutKernelLocks&) = delete;

  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }
  // Kills it as SIGKILL does; the wait status.
  int kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Without kernel locks, an import killed while ffmpeg converts an AVIF picture
// leaves nothing in the project: ffmpeg writes into a private folder of the
// system's temporary folder, which the next import that makes such a folder
// removes: at once where it records its maker (judged gone), else once older
// than 120 s (while young, nothing tells it from a live maker's).
TEST(LeftoverSweeps, AKilledImportsConversionFolderGoesOnceOldWithoutKernelLocks) {
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  const fs::path started = fakes.scratch() / "started";
  const testing::FifoGate go(fakes.scratch() / "go");
  ASSERT_TRUE(go.ready());
  // ffmpeg says it has started and waits; it is ended with the fakes.
  fakes.add("ffmpeg", "[ \"$1\" = -version ] && exit 0\n: > " +
                          testing::shell_quote(started.string()) + "\nread line < " +
                          testing::shell_quote((fakes.scratch() / "go").string()) + "\n");
  ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
  const fs::path project = home.work() / "demo";
  const fs::path images = project / "images";
  testing::write_file(home.root() / "drops" / "shot.avif", "an AVIF picture");
  std::vector<testing::GifFrameSpec> frames;
  for (uint8_t i = 0; i < 2; ++i) frames.push_back(testing::gif_fill_frame(16, 16, i));
  testing::write_file(home.root() / "drops" / "c.gif", testing::gif_bytes(16, 16, frames));
  testing::write_file(home.root() / "drops" / "d.gif", testing::gif_bytes(16, 16, frames));
  const auto import = [&](const char* animation) {
    return testing::run_tallowick_in_child(
        {"use-project", "demo", "create", "animated-glyph", "--input",
         (home.root() / "drops" / animation).string(), "--fps", "4"},
        KernelLocks::Refused);
  };

  std::string prefix;
  {
    RunWithoutKernelLocks converting({"use-project", "demo", "create", "glyph", "--input",
                                      (home.root() / "drops" / "shot.avif").string()},
                                     home.root() / "converting");
    prefix = "tallowick-frame-extract-avif-" + std::to_string(converting.pid()) + "-";
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(started) || !converting.running(); }));
    ASSERT_TRUE(fs::exists(started)) << testing::read_file(home.root() / "converting.err");
    const int status = converting.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
  }
  EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{});
  const fs::path temporary = fs::temp_directory_path();
  const auto left_behind = [&]() -> std::optional<fs::path> {
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) {
      if (entry.path().filename().string().starts_with(prefix)) return entry.path();
    }
    return std::nullopt;
  };
  const std::optional<fs::path> left = left_behind();
  ASSERT_TRUE(left) << "no " << prefix << "… in " << temporary;
  // The manifest lock's own lock file, which the killed import held: old, so
  // the next imports take it over at once.
  const fs::path manifest_lock =
      AdvisoryLock::fallback_lock_path(manifest_lock_path(project / "tallowick.toml"));
  ASSERT_TRUE(fs::exists(manifest_lock));
  testing::set_file_times(manifest_lock, long_ago());

  // Where the file system keeps the record of a folder's maker, the killed
  // maker is judged gone at once; elsewhere its folder goes once old.
  const bool maker_recorded = ::getxattr(left->c_str(), kMakerIdAttribute, nullptr, 0) >= 0;
  const Ran young = import("c.gif");
  EXPECT_EQ(young.status, 0) << young.err;
  if (maker_recorded) {
    EXPECT_EQ(left_behind(), std::nullopt);
  } else {
    EXPECT_EQ(left_behind(), left);
    testing::set_file_times(*left, long_ago());
  }

  const Ran old = import("d.gif");
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(left_behind(), std::nullopt);
}

// Without kernel locks, a deletion's folder moved aside stays while the
// deletion removes it, however old it is (a large project's removal takes
// long), through another command's sweep beside it: the deletion, held at the
// removal of a picture inside, then ends well.
TEST(LeftoverSweeps, ADeletionsFolderStaysWhileTheDeletionRemovesItWithoutKernelLocks) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  testing::write_picture_png(work / "p1" / "images" / "only.png", {"#"});
  const fs::path outputs = home.root() / "deletion";

  testing::RemovalPause deletion(testing::RemovalPause::named_as("only.png"), [&] {
    return testing::exec_tallowick({"delete-project", "p1"}, outputs, KernelLocks::Refused);
  });
  ASSERT_TRUE(deletion.reached());
  const std::vector<std::string> aside = names_beginning(work, ".p1.tallowick-deleting-");
  ASSERT_EQ(aside.size(), 1u);
  testing::set_file_times(work / aside[0], long_ago());

  const Ran beside = testing::run_tallowick_in_child({"new-project", "p2"}, KernelLocks::Refused);
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(testing::entry_names(work), (std::vector<std::string>{aside[0], "p2"}));

  deletion.let_go();
  const Ran deleted = testing::outputs_of_run(deletion.finish(), outputs);
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(deleted.out, "tallowick: project deleted\n  manifest:  " +
                             (work / "p1" / "tallowick.toml").string() +
                             "\n  directory: " + (work / "p1").string() + "\n");
  EXPECT_EQ(testing::entry_names(work), std::vector<std::string>{"p2"});
}

enum class Maker { Gone, RunsHere, Sweeper };
struct LeftoverCase {
  const char* what;
  KernelLocks locks;
  Maker maker;
  bool held;  // its lock held as by its maker at work
  bool old;   // older than 120 s
  bool swept;
  bool temporary_file_swept;
};
const LeftoverCase kLeftoverCases[] = {
    {"held by its maker", KernelLocks::Taken, Maker::Gone, true, true, false, false},
    {"lock free, maker gone", KernelLocks::Taken, Maker::Gone, false, false, true, false},
    {"lock free, the sweeper's own id", KernelLocks::Taken, Maker::Sweeper, false, false, true,
     false},
    {"lock free, maker's id runs here", KernelLocks::Taken, Maker::RunsHere, false, false, false,
     false},
    {"no locks, maker's id runs here, old", KernelLocks::Refused, Maker::RunsHere, false, true,
     false, true},
    {"no locks, maker gone, young", KernelLocks::Refused, Maker::Gone, false, false, false, false},
    {"no locks, maker gone, old", KernelLocks::Refused, Maker::Gone, false, true, true, true},
    {"no locks, the sweeper's own id, old", KernelLocks::Refused, Maker::Sweeper, false, true, true,
     true},
    {"no locks, the sweeper's own id, young", KernelLocks::Refused, Maker::Sweeper, false, false,
     false, false},
};

// Each case runs the program three times: each is a test of its own.
class EveryKindOfLeftover : public ::testing::TestWithParam<LeftoverCase> {};

// Every kind of leftover, in the place its sweep looks, judged the same way:
// where kernel locks work, by its lock (its maker holds it while it works);
// where they do not, by its maker's id and its age. A temporary file's name
// carries no id, and these record none: its age alone tells, with kernel
// locks too (a free lock does not tell its maker gone: one refused locks, or
// at work through another view of the folder, leaves it free).
TEST_P(EveryKindOfLeftover, IsJudgedByItsLockElseByItsMakersIdAndAge) {
  const LeftoverCase& c = GetParam();
  {
    SCOPED_TRACE(c.what);
    testing::HermeticHome home;
    const fs::path tmp = home.root() / "tmp";
    fs::create_directories(tmp);
    testing::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path work = home.work();
    ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
    const fs::path project = work / "p1";
    testing::write_picture_png(project / "images" / "a.png", {"#"});
    const fs::path gif = home.root() / "drops" / "clip.gif";
    testing::write_file(
        gif, testing::gif_bytes(
                 2, 2, {testing::gif_fill_frame(2, 2, 1), testing::gif_fill_frame(2, 2, 2)}));
    const uint64_t gone = gone_process_id();
    std::vector<NoFollowFolder> held_folders;
    std::vector<std::shared_ptr<int>> held_files;

    // Lays the leftovers `names` (a file for a temporary file's name, else a
    // folder with a file) in `folder` for the sweeping process `sweeper`.
    const auto lay = [&](const fs::path& folder, const std::vector<std::string>& names) {
      for (const std::string& name : names) {
        const fs::path path = folder / name;
        const bool file = is_atomic_write_temporary_name(name);
        testing::write_file(file ? path : path / "000001.png", "partial");
        if (c.held && file) {
          auto fd =
              std::shared_ptr<int>(new int(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), [](int* f) {
                ::close(*f);
                delete f;
              });
          ASSERT_EQ(::flock(*fd, LOCK_EX | LOCK_NB), 0);
          held_files.push_back(fd);
        } else if (c.held) {
          auto taken = hold_owned_folder(path);
          ASSERT_TRUE(taken && *taken);
          held_folders.push_back(std::move(**taken));
        }
        if (c.old) testing::set_file_times(path, long_ago());
      }
    };
    const auto maker_id = [&](pid_t sweeper) {
      switch (c.maker) {
        case Maker::Gone:
          return std::to_string(gone);
        case Maker::RunsHere:
          return std::to_string(::getpid());
        case Maker::Sweeper:
          break;
      }
      return std::to_string(sweeper);
    };
    const auto expect_left = [](const fs::path& folder, const std::vector<std::string>& names,
                                bool swept) {
      for (const std::string& name : names) {
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / name)), !swept) << name;
      }
    };

    std::vector<std::string> aside;
    const Ran created =
        testing::run_tallowick_in_child({"new-project", "p2"}, c.locks, [&](pid_t sweeper) {
          aside = {".p8.tallowick-creating-" + maker_id(sweeper) + "-1-0",
                   ".p9.tallowick-deleting-" + maker_id(sweeper) + "-1-0"};
          lay(work, aside);
        });
    EXPECT_EQ(created.status, 0) << created.err;
    expect_left(work, {aside[0]}, c.swept);
    // A deleting folder without a record of its own tells no process
    // namespace for the id it carries: without kernel locks, like a
    // temporary file, its age alone tells.
    expect_left(work, {aside[1]}, c.locks == KernelLocks::Taken ? c.swept : c.temporary_file_swept);

    std::vector<std::string> staging;
    const std::vector<std::string> temporary = {".tallowick-Left01.tmp"};
    const Ran built = testing::run_tallowick_in_child(
        {"use-project", "p1", "build"}, c.locks, [&](pid_t sweeper) {
          staging = {".build.tallowick-build-" + maker_id(sweeper) + "-1-0"};
          lay(project, staging);
          lay(project / "images", temporary);
        });
    EXPECT_EQ(built.status, 0) << built.err;
    expect_left(project, staging, c.swept);
    expect_left(project / "images", temporary, c.temporary_file_swept);

    std::vector<std::string> frames;
    const Ran imported = testing::run_tallowick_in_child(
        {"use-project", "p1", "create", "animated-glyph", "--input", gif.string(), "--fps", "4"},
        c.locks, [&](pid_t sweeper) {
          frames = {"tallowick-frame-extract-gif-" + maker_id(sweeper) + "-1"};
          lay(tmp, frames);
        });
    EXPECT_EQ(imported.status, 0) << imported.err;
    expect_left(tmp, frames, c.swept);
  }
}

INSTANTIATE_TEST_SUITE_P(LeftoverSweeps, EveryKindOfLeftover, ::testing::ValuesIn(kLeftoverCases),
                         [](const ::testing::TestParamInfo<LeftoverCase>& row) {
                           return testing::row_name_of(row.param.what);
                         });

}  // namespace
}  // namespace tallowick
