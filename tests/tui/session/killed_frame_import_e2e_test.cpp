// The built program in a real terminal (tmux): a session whose Create
// animated glyph workflow (key 3 on Home) imports a video with the real
// ffmpeg is killed (SIGKILL) as a frame takes its name in images/, right
// before that call runs or right after it. The frames it placed are known to
// the next command that holds the project, which takes them back: the build
// makes glyphs of the project's own pictures only, and doctor --repair
// leaves only those. On the test's own file system, bindfs and exFAT through
// exfat-fuse, with and without the kernel's locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/atomic_write.h"
#include "support/eventually.h"
#include "support/media_test_images.h"
#include "support/places.h"
#include "support/png_test_files.h"
#include "support/process_state.h"
#include "support/system_call_traps.h"
#include "tui/session/signals_e2e_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::InPlace;
using testing::Place;
using testing::Ran;
using testing::StepStops;
using testing::TmuxDriver;

// Set only for KilledFrameImportChild, the program in the terminal of a row
// without kernel locks.
constexpr const char* kWithoutKernelLocks = "TALLOWICK_TEST_KILLED_FRAMES_WITHOUT_KERNEL_LOCKS";

struct Case {
  const char* what;
  bool named;                     // killed right after the frame's naming call, else right before
  std::vector<std::string> next;  // the command that follows
};

// The pictures of images/ other than the temporary files a killed copy may
// leave (which every import sweeps, and no listing takes for pictures).
std::vector<std::string> pictures_in(const fs::path& images) {
  std::vector<std::string> names;
  for (const std::string& name : testing::entry_names(images)) {
    if (!is_atomic_write_temporary_name(name)) names.push_back(name);
  }
  return names;
}

// The frames of the video "walk.mkv" named in images/, whole or not.
size_t frames_named(const fs::path& images) {
  size_t count = 0;
  for (const std::string& name : pictures_in(images)) count += name.starts_with("walk") ? 1 : 0;
  return count;
}

class KilledFrameImport : public InPlace<std::tuple<Place, Case>> {
 protected:
  void SetUp() override {
    if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
    InPlace::SetUp();
  }

  // The session in a terminal, run through the launcher of `stops`, with the
  // place's locks.
  TmuxDriver::Options session(const testing::HermeticHome& home, const StepStops& stops) const {
    TmuxDriver::Options options;
    options.working_dir = home.work();
    options.env = {{"ASAN_OPTIONS", signals_e2e::kSanitizerOptions},
                   {"TMPDIR", (home.root() / "tmp").string()}};
    std::vector<std::string> program{TALLOWICK_BINARY};
    if (locks() == testing::KernelLocks::Refused) {
      options.env.emplace_back(kWithoutKernelLocks, "1");
      program = {fs::read_symlink("/proc/self/exe").string(),
                 "--gtest_filter=KilledFrameImportChild.RunsTheProgram"};
    }
    options.argv = stops.launch(program);
    options.columns = 160;
    options.rows = 45;
    return options;
  }
};

TEST_P(KilledFrameImport, TheNextHolderTakesBackTheFramesItPlacedAndNothingElse) {
  const Case& c = std::get<1>(GetParam());
  testing::HermeticHome home;
  fs::create_directories(home.root() / "tmp");
  const fs::path project = home.work() / "demo";
  const fs::path images = project / "images";
  const fs::path drops = home.root() / "drops";
  testing::write_file(drops / "a.png", testing::small_picture_png(1));
  ASSERT_TRUE(testing::make_video(drops / "walk.mkv", 12));
  ASSERT_EQ(run({"new-project", "demo"}).status, 0);
  const Ran recorded =
      run({"use-project", "demo", "create", "glyph", "--input", (drops / "a.png").string()});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const std::string manifest_before = testing::read_file(project / "tallowick.toml");

  {
    StepStops stops;  // outlives the program
    TmuxDriver tmux(session(home, stops));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    const std::optional<uint64_t> pid = signals_e2e::program_pid(tmux);
    ASSERT_TRUE(pid);
    tmux.send_keys({"3"});
    ASSERT_TRUE(tmux.wait_for("Creation Workflow In Progress")) << tmux.capture();
    // A call that gives a frame its name in images/ (where the file system
    // can neither refuse a taken name in a rename nor link, the name is
    // first claimed by an empty file of the import's own, which the frame
    // then replaces).
    const StepStops::Step change = StepStops::changing(images, DN_CREATE | DN_RENAME);
    const StepStops::Step frame_named = [change](const StepStops::Call& call) {
      const fs::path& named = (call.acts & StepStops::kMove) != 0 ? call.to : call.path;
      const std::string name = named.filename().string();
      return change(call) && name.starts_with("walk") && !is_atomic_write_temporary_name(name);
    };
    if (c.named) {
      // Stopped past each such call until a second frame, whole, has its
      // name (a file system that caches what it tells of a file may show
      // the second one whole only at a later stop).
      const auto second_frame_whole = [&] {
        if (frames_named(images) < 2) return false;
        for (const std::string& name : pictures_in(images)) {
          if (fs::file_size(images / name) == 0) return false;
        }
        return true;
      };
      stops.hold(frame_named);
      tmux.paste((drops / "walk.mkv").string());
      for (;;) {
        ASSERT_TRUE(stops.stop_past_change(frame_named, "a frame's naming")) << tmux.capture();
        if (second_frame_whole()) break;
        stops.hold(frame_named);
        ::kill(static_cast<pid_t>(*pid), SIGCONT);
      }
      ::kill(static_cast<pid_t>(*pid), SIGKILL);
      ::kill(static_cast<pid_t>(*pid), SIGCONT);
    } else {
      // Held at the first call that would name the second frame, and killed
      // there.
      stops.hold([&](const StepStops::Call& call) {
        const fs::path& named = (call.acts & StepStops::kMove) != 0 ? call.to : call.path;
        return frame_named(call) && named.filename().string().ends_with("-f000002.png");
      });
      tmux.paste((drops / "walk.mkv").string());
      ASSERT_TRUE(stops.reached("the second frame's naming")) << tmux.capture();
      ASSERT_EQ(frames_named(images), 1u);
      stops.kill_held();
    }
    // Gone, reaped by the terminal: a killed process's leader may show as a
    // zombie while its other threads, which share its open files and so its
    // locks, are still ending.
    ASSERT_TRUE(testing::eventually([&] { return !testing::process_state(*pid); }));
  }
  ASSERT_EQ(testing::read_file(project / "tallowick.toml"), manifest_before);
  if (c.named) {
    ASSERT_GE(frames_named(images), 2u);
  } else {
    ASSERT_EQ(frames_named(images), 1u);
  }

  const Ran next = run(c.next);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(pictures_in(images), std::vector<std::string>{"a.png"});
  EXPECT_EQ(testing::read_file(images / "a.png"), testing::small_picture_png(1));
  EXPECT_EQ(testing::read_file(project / "tallowick.toml"), manifest_before);
  // Nothing of the killed session's records of its frames is left either.
  for (const std::string& name : testing::entry_names(project)) {
    EXPECT_FALSE(name.starts_with(".tallowick-frames-")) << name;
    EXPECT_FALSE(name.starts_with(".tallowick-hold-")) << name;
  }
}

const std::vector<Case> kCases = {
    {"killed as a frame is about to take its name then a build",
     false,
     {"use-project", "demo", "build"}},
    {"killed once a frame has its name then a build", true, {"use-project", "demo", "build"}},
    {"killed once a frame has its name then doctor repair", true, {"doctor", "--repair"}},
};

INSTANTIATE_TEST_SUITE_P(Places, KilledFrameImport,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kCases)),
                         testing::place_case_row_name<Case>);

TEST(KilledFrameImportChild, RunsTheProgram) {
  if (std::getenv(kWithoutKernelLocks) == nullptr) {
    GTEST_SKIP() << "run only by the KilledFrameImport rows without kernel locks";
  }
  if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(92);
  char* argv[] = {const_cast<char*>(TALLOWICK_BINARY), nullptr};
  ::execv(argv[0], argv);
  ::_exit(91);
}

}  // namespace
}  // namespace tallowick
