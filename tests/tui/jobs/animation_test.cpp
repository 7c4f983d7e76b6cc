/*
 * Checks two stages of adding an animation: the draft that the setup dialog opens with, and the
 * creation that turns such a draft into manifest text. The dialog tests fill a bare TuiApp, call
 * open_animation_setup and read the draft back through configured(). The creation tests build a
 * small project on disk, pass a setup through AnimationProject::create and compare the manifest,
 * often as its whole text, together with the entries of the images folder. Refusals and failures
 * are compared with what was on disk before the call, so what a failed creation leaves behind is
 * pinned down as well.
 */
#include "tui/jobs/animation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/shutdown.h"
#include "project/manifest.h"
#include "support/file_size_limit.h"
#include "support/result_matchers.h"
#include "support/step_stops.h"
#include "tui/model/load.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_tui_image;
using testing::write_tui_manifest;

// The callers use these to fill the list of taken names, so the other fields stay at their
// defaults.
AnimationDef named(std::string name) {
  AnimationDef animation;
  animation.name = std::move(name);
  return animation;
}

// std::get throws unless the dialog is in its Configure state, so reading the draft also proves
// that the dialog opened. The reference points into `app` and must not be kept once the dialog's
// state is replaced.
const AnimationSetup& configured(const TuiApp& app) {
  return std::get<AnimationSetupState::Configure>(app.animation_setup.state).setup;
}

// Natural order compares runs of digits as numbers: walk_9 comes before walk_10, where byte order
// would put it after. The frame set is filled as well, to show that the draft frames win when both
// are there.
TEST(OpenAnimationSetup, TakesTheDraftFramesInNaturalOrderWithTheTweakValues) {
  TuiApp app;
  app.animation_frames = {"walk/walk_10.png", "walk/walk_9.png", "walk/Walk_1.png"};
  app.animation_frame_set = {"ignored.png"};
  app.tweak_grayscale = false;
  app.tweak_brightness = -12;
  app.tweak_contrast = 30;
  app.tweak_gamma_percent = 140;
  open_animation_setup(app, AnimationType::Grid);

  // The tweak values land in the order brightness, contrast, gamma, here -12, 30 and 140. The rate
  // of 8 and the 2 by 2 grid with its bleeds are the dialog's own defaults, as nothing in `app`
  // asks for them.
  AnimationSetup expected;
  expected.frames = {"walk/Walk_1.png", "walk/walk_9.png", "walk/walk_10.png"};
  expected.name = "walk_anim";
  expected.grayscale_processing = AnimationImportProcessingOptions{false, {-12, 30, 140}};
  expected.rows = 2;
  expected.cols = 2;
  expected.animation_type = AnimationType::Grid;
  expected.horizontal_bleed = BleedLevel::Weak;
  expected.vertical_bleed = BleedLevel::Off;
  expected.field = AnimationKnob::Fps;
  expected.fps = 8;
  EXPECT_EQ(configured(app), expected);
}

// With no draft frames the frame set supplies the list, and it is sorted the same way: b-10 goes
// last, although byte order would put it before b-2.
TEST(OpenAnimationSetup, FallsBackToTheFrameSet) {
  TuiApp app;
  app.animation_frame_set = {"b-2.png", "b-10.png", "b-1.png"};
  open_animation_setup(app, AnimationType::Standard);
  EXPECT_EQ(configured(app).frames, (std::vector<std::string>{"b-1.png", "b-2.png", "b-10.png"}));
  EXPECT_EQ(configured(app).animation_type, AnimationType::Standard);
}

// The name is made from a file's stem. Folder and last extension go, then a number at the end;
// what is left is lowered, a dash is dropped, and a blank or a dot becomes an underscore.
// "Run-Cycle 007" thus gives "runcycle", while in "Run-Cycle 007.gif" the number is not at the end
// and stays. A stem with nothing left, or no frame at all, gives "animation".
TEST(OpenAnimationSetup, DefaultNames) {
  struct Case {
    std::vector<std::string> frames;
    std::vector<std::string> taken;
    std::string expected;
  };
  // A taken name gets the first free suffix, counted from 1. Names are compared with their case:
  // "Walk_anim_2" does not take "walk_anim_2", so the third row still gets that name.
  const std::vector<Case> cases = {
      {{"walk_01.png", "walk_02.png"}, {}, "walk_anim"},
      {{"walk_01.png", "walk_02.png"}, {"walk_anim"}, "walk_anim_1"},
      {{"walk_01.png"}, {"walk_anim", "walk_anim_1", "Walk_anim_2"}, "walk_anim_2"},
      {{"frames/Run-Cycle 007.png"}, {}, "runcycle_anim"},
      {{"frames/Run-Cycle 007.gif.png"}, {}, "runcycle_007_gif_anim"},
      {{"1234.png"}, {}, "animation_anim"},
      {{"__--.png"}, {}, "animation_anim"},
      {{"noext"}, {}, "noext_anim"},
      {{}, {}, "animation_anim"},
      {{}, {"animation_anim"}, "animation_anim_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TuiApp app;
    app.animation_frames = c.frames;
    for (const std::string& name : c.taken) app.config.animations.push_back(named(name));
    open_animation_setup(app, AnimationType::Standard);
    EXPECT_EQ(configured(app).name, c.expected);
  }
}

TEST(OpenAnimationSetup, SuffixesStopAt9999) {
  TuiApp app;
  app.animation_frames = {"x.png"};
  app.config.animations.push_back(named("x_anim"));
  // With the plain name these are 10,000 taken names, one for each the search may offer. The last
  // one then comes back although it is taken, so the dialog still opens with a name.
  for (int n = 1; n <= 9999; ++n) {
    app.config.animations.push_back(named("x_anim_" + std::to_string(n)));
  }
  open_animation_setup(app, AnimationType::Standard);
  EXPECT_EQ(configured(app).name, "x_anim_9999") << "taken: the creation refuses it";
}

// A project whose manifest text is known: written without a project id would
// make the loader add a random one, so the fixture writes its own.
struct AnimationProject {
  // Members are initialised in the order they are declared: `root` is built from `home` and
  // `images` from `root`, so these three must keep their order.
  testing::HermeticHome home;
  fs::path root = home.work() / "demo";
  fs::path images = root / "images";
  fs::path manifest;

  // `tail` lands after the top-level keys. In TOML a table header ends the top level, so a tail
  // may hold tables such as [compositions], but a top-level key placed after one would belong to
  // that table.
  explicit AnimationProject(const std::string& tail = "") {
    manifest = write_tui_manifest(root, "Demo",
                                  "project_id = \"0123456789abcdef0123456789abcdef\"\n" + tail);
    write_tui_image(images / "walk_01.png", 0);
    write_tui_image(images / "walk_02.png", 1);
    write_tui_image(images / "other.png", 0);
  }

  // The top-level keys as a creation writes them back, in the writer's order and without any
  // table. Tests append the tables they expect, so a change to the fixture's manifest has to be
  // made here too.
  std::string head() const {
    return "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"Demo\"\nglyph_size = 16\n"
           "threshold = 128\ncodepoint_start = \"U+F0000\"\n"
           "project_id = \"0123456789abcdef0123456789abcdef\"\n";
  }

  // Works on the files on disk and keeps nothing in the fixture. A test that creates twice must
  // carry the returned state over to its app itself.
  Result<AnimationCreated> create(const AnimationSetup& setup) const {
    return create_animation_and_reload(manifest, images, LaunchOverrides{}, false, setup);
  }
};

// The rate of 12 differs from the dialog's 8, so a manifest that says 12 took it from the setup.
// No grayscale options are set here, and the manifests expected from these setups have no
// grayscale table.
AnimationSetup standard_setup(std::string name, std::vector<std::string> frames) {
  AnimationSetup setup;
  setup.name = std::move(name);
  setup.frames = std::move(frames);
  setup.animation_type = AnimationType::Standard;
  setup.fps = 12;
  return setup;
}

// The 2 by 2 grid is what the compositions in the tests below are measured against: a frame
// recorded as 2 by 2 matches it, one recorded as 3 by 3 conflicts.
AnimationSetup grid_setup(std::string name, std::vector<std::string> frames) {
  AnimationSetup setup = standard_setup(std::move(name), std::move(frames));
  setup.animation_type = AnimationType::Grid;
  setup.rows = 2;
  setup.cols = 2;
  setup.horizontal_bleed = BleedLevel::Weak;
  setup.vertical_bleed = BleedLevel::Off;
  return setup;
}

// Goes the whole way from dialog to manifest twice with the same frames, so the second round must
// step aside for the name the first one stored.
TEST(CreateAnimation, DefaultNamesOneAfterTheOther) {
  AnimationProject project;
  Result<TuiApp> loaded = load_app_state(project.home.work(), project.manifest, {});
  ASSERT_OK(loaded);
  TuiApp& app = *loaded;

  for (const char* expected : {"walk_anim", "walk_anim_1"}) {
    SCOPED_TRACE(expected);
    // Given in reverse, so that the sorted frames in the manifest below are the work of the code
    // and not of the input.
    app.animation_frames = {"walk_02.png", "walk_01.png"};
    open_animation_setup(app, AnimationType::Standard);
    ASSERT_EQ(configured(app).name, expected);
    Result<AnimationCreated> created = project.create(configured(app));
    ASSERT_OK(created);
    EXPECT_EQ(created->name, expected);
    EXPECT_EQ(created->duplicated_frames, 0u);
    // The dialog looks for taken names in app.config. Without this line the second round would
    // offer "walk_anim" again.
    app.config = created->state.config;
  }
  // The second animation is appended after the first, which keeps its text. The grayscale tables
  // come from the dialog, which takes up the tweak values even when they are untouched: enabled,
  // 0, 0 and 100.
  EXPECT_EQ(read_file(project.manifest),
            project.head() +
                "\n[[animations]]\nname = \"walk_anim\"\ntype = \"standard\"\nfps = 8\n"
                "frames = [\n    \"walk_01.png\",\n    \"walk_02.png\",\n]\n"
                "\n[animations.grayscale_processing]\ngrayscale_enabled = true\n"
                "\n[animations.grayscale_processing.grayscale]\nbrightness = 0\ncontrast = 0\n"
                "gamma_percent = 100\n"
                "\n[[animations]]\nname = \"walk_anim_1\"\ntype = \"standard\"\nfps = 8\n"
                "frames = [\n    \"walk_01.png\",\n    \"walk_02.png\",\n]\n"
                "\n[animations.grayscale_processing]\ngrayscale_enabled = true\n"
                "\n[animations.grayscale_processing.grayscale]\nbrightness = 0\ncontrast = 0\n"
                "gamma_percent = 100\n");
}

// The setup skips the dialog and arrives with blanks around the name and the frames in reverse.
// The creation trims and sorts by itself, so it does not depend on the dialog having done so.
TEST(CreateAnimation, ReturnsTheReloadedProject) {
  AnimationProject project;
  Result<AnimationCreated> created =
      project.create(standard_setup("  strut \t", {"walk_02.png", "walk_01.png"}));
  ASSERT_OK(created);
  EXPECT_EQ(created->name, "strut") << "trimmed";
  const LoadedProjectState& state = created->state;
  ASSERT_EQ(state.config.animations.size(), 1u);
  EXPECT_EQ(state.config.animations[0].name, "strut");
  EXPECT_EQ(state.config.animations[0].frames,
            (std::vector<std::string>{"walk_01.png", "walk_02.png"}));
  // The three pictures of the fixture: a standard animation refers to its frames and adds no
  // picture.
  EXPECT_EQ(state.glyph_entries.size(), 3u);
  EXPECT_TRUE(state.images_signature.has_value());
  EXPECT_EQ(state.font_artifacts.outputs, std::nullopt);
  EXPECT_EQ(state.installed_ttf, std::nullopt);
}

// A setup may still carry grid values, for instance after a change of type. The type decides what
// is written, so neither rows, columns nor bleeds may reach the manifest.
TEST(CreateAnimation, AStandardAnimationNeverStoresGridValues) {
  AnimationProject project;
  AnimationSetup setup = standard_setup("strut", {"walk_01.png"});
  setup.rows = 7;
  setup.cols = 9;
  setup.horizontal_bleed = BleedLevel::Strong;
  setup.vertical_bleed = BleedLevel::Strong;
  setup.grayscale_processing = std::nullopt;
  ASSERT_OK(project.create(setup));
  // A single frame is written on one line, while the longer lists expected in the other tests are
  // broken up, with a comma after the last entry.
  EXPECT_EQ(read_file(project.manifest),
            project.head() +
                "\n[[animations]]\nname = \"strut\"\ntype = \"standard\"\nfps = 12\n"
                "frames = [\"walk_01.png\"]\n");
}

// Covers the three cases a grid frame can be in. "walk_01.png" already has the 2 by 2 grid and is
// used as it is; "other.png" has none and is given one. "walk_02.png" is recorded as 3 by 3, so a
// copy, "walk_02-1.png", takes the new grid and stands in the animation, while the original keeps
// its own.
TEST(CreateAnimation, GridFramesKeepAMatchingGridAndDuplicateAConflictingOne) {
  AnimationProject project(
      "\n[compositions.\"walk_01.png\"]\nrows = 2\ncols = 2\n"
      "\n[compositions.\"walk_02.png\"]\nrows = 3\ncols = 3\n");
  const std::string walk_02 = read_file(project.images / "walk_02.png");
  Result<AnimationCreated> created =
      project.create(grid_setup("march", {"walk_02.png", "walk_01.png", "other.png"}));
  ASSERT_OK(created);
  EXPECT_EQ(created->duplicated_frames, 1u);
  EXPECT_EQ(read_file(project.images / "walk_02-1.png"), walk_02);
  // The compositions are written in byte order, which puts "walk_02-1.png" before "walk_02.png"
  // because a dash sorts before a dot.
  EXPECT_EQ(read_file(project.manifest),
            project.head() +
                "\n[compositions.\"other.png\"]\nrows = 2\ncols = 2\n"
                "\n[compositions.\"walk_01.png\"]\nrows = 2\ncols = 2\n"
                "\n[compositions.\"walk_02-1.png\"]\nrows = 2\ncols = 2\n"
                "\n[compositions.\"walk_02.png\"]\nrows = 3\ncols = 3\n"
                "\n[[animations]]\nname = \"march\"\ntype = \"grid\"\nfps = 12\n"
                "frames = [\n    \"other.png\",\n    \"walk_01.png\",\n    \"walk_02-1.png\",\n]\n"
                "rows = 2\ncols = 2\nhorizontal_bleed = \"weak\"\nvertical_bleed = \"off\"\n");
}

TEST(CreateAnimation, AConflictCopyNeverOverwrites) {
  AnimationProject project("\n[compositions.\"walk_02.png\"]\nrows = 3\ncols = 3\n");
  // A folder holds the first free number's name: the copy moves on to the next.
  fs::create_directories(project.images / "walk_02-1.png");
  Result<AnimationCreated> created = project.create(grid_setup("march", {"walk_02.png"}));
  ASSERT_OK(created);
  EXPECT_TRUE(fs::is_directory(project.images / "walk_02-1.png"));
  EXPECT_TRUE(fs::is_regular_file(project.images / "walk_02-2.png"));
  // Read back from disk to show that the animation names the copy that was really made, not the
  // number first tried.
  Result<Manifest> manifest = load_manifest(project.manifest);
  ASSERT_OK(manifest);
  EXPECT_EQ(manifest->animations.at(0).frames, std::vector<std::string>{"walk_02-2.png"});
}

TEST(CreateAnimation, RefusalsLeaveTheManifestAlone) {
  struct Case {
    std::string name;
    AnimationSetup setup;
    std::string error;
  };
  // The last row is a grid setup over a frame without a grid. The taken name has to be found
  // before that frame's grid is recorded, or the manifest would change despite the refusal. It is
  // also compared after trimming, as the error text shows.
  const std::vector<Case> cases = {
      {"no frames", standard_setup("strut", {}), "animation requires at least one frame"},
      {"blank name", standard_setup(" \t ", {"walk_01.png"}), "animation name cannot be empty"},
      {"name taken", grid_setup(" taken ", {"walk_01.png"}), "animation `taken` already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnimationProject project(
        "\n[[animations]]\nname = \"taken\"\ntype = \"standard\"\nfps = 8\n"
        "frames = [\n    \"other.png\",\n]\n");
    const std::string before = read_file(project.manifest);
    EXPECT_THAT(project.create(c.setup), testing::FailsWith(c.error));
    EXPECT_EQ(read_file(project.manifest), before);
  }
}

// Frames are handled in order, each grid being recorded as its frame's turn comes. "walk_01.png"
// already has its grid in the manifest when the copy of "walk_02.png" fails, and an ordinary
// failure does not take that back.
TEST(CreateAnimation, AFailedConflictCopyKeepsTheEarlierFramesGrids) {
  AnimationProject project("\n[compositions.\"walk_02.png\"]\nrows = 3\ncols = 3\n");
  // Only the picture goes; its 3 by 3 entry stays in the manifest. The conflict is therefore still
  // found, and it is the copying that fails.
  fs::remove(project.images / "walk_02.png");
  EXPECT_THAT(project.create(grid_setup("march", {"walk_01.png", "walk_02.png"})),
              testing::FailsWith(::testing::StartsWith("failed to duplicate source " +
                                                       (project.images / "walk_02.png").string() +
                                                       " for grid conflict resolution")));
  EXPECT_EQ(read_file(project.manifest),
            project.head() +
                "\n[compositions.\"walk_01.png\"]\nrows = 2\ncols = 2\n"
                "\n[compositions.\"walk_02.png\"]\nrows = 3\ncols = 3\n")
      << "the first frame's grid stays; no animation is added";
}

TEST(CreateAnimation, AConflictCopyWhoseGridCannotBeRecordedStays) {
  AnimationProject project("\n[compositions.\"walk_02.png\"]\nrows = 3\ncols = 3\n");
  const std::string before = read_file(project.manifest);
  // The copy fits within the limit; the manifest that would record its grid
  // does not (the disk is full by then).
  ASSERT_LE(fs::file_size(project.images / "walk_02.png"), before.size());
  // Declared outside the block so that the result outlives the limit, which must be gone before
  // the checks below.
  Result<AnimationCreated> created;
  {
    // The limit is the manifest's present size. The picture was just shown to be no larger, while
    // a manifest with one more composition table is.
    const testing::FileSizeLimit full(before.size());
    created = project.create(grid_setup("march", {"walk_02.png"}));
  }
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "failed to write " + project.manifest.string());
  EXPECT_EQ(read_file(project.manifest), before);
  // A failure leaves what was made before it: the copy, whole.
  EXPECT_EQ(testing::entry_names(project.images),
            (std::vector<std::string>{"other.png", "walk_01.png", "walk_02-1.png", "walk_02.png"}));
  EXPECT_EQ(read_file(project.images / "walk_02-1.png"), read_file(project.images / "walk_02.png"));
}

// A grid animation stopped (the program is ending) as it makes its copy of a
// frame with another grid, after it gave a frame without a grid its grid: it
// records no animation and takes back the grids and the copy it made for
// itself, so that none is built as a glyph of its own. The creation runs in a
// child process, held at the first entry it makes in the images folder; the
// stop is asked by a signal sent to it there, which it takes as that call
// returns.
TEST(CreateAnimation, AGridAnimationStoppedPartWayTakesBackWhatItMadeForItself) {
  AnimationProject project("\n[compositions.\"walk_01.png\"]\nrows = 3\ncols = 3\n");
  const std::string before = read_file(project.manifest);
  const int stop_signal = SIGRTMIN + 3;
  testing::StepStops stops;
  // Set up before the fork, so that the child starts with this hold in place.
  stops.hold(testing::StepStops::in_folder(testing::StepStops::kMake, project.images));
  // What the child saw, as bits of its exit status.
  constexpr int kShutdownAsked = 1;
  // Together the two bits give 0 to 3, so they cannot be mistaken for 125, the status of a child
  // that could not set itself up.
  constexpr int kCreated = 2;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  // The child leaves through _exit on both paths. It holds copies of the parent's objects, and a
  // normal return would run their destructors and the rest of the test a second time.
  if (child == 0) {
    struct sigaction asked {};
    asked.sa_handler = [](int) { request_shutdown(); };
    // The handler must be in place before the child can be held: a real-time signal without one
    // ends the process.
    if (::sigaction(stop_signal, &asked, nullptr) != 0 || !stops.enter()) ::_exit(125);
    // Frames are taken in sorted order, so "other.png" is given its grid first. The copy of
    // "walk_01.png", recorded as 3 by 3, is then the first entry made in the images folder.
    const Result<AnimationCreated> created =
        project.create(grid_setup("march", {"walk_01.png", "other.png"}));
    ::_exit((shutdown_requested() ? kShutdownAsked : 0) | (created ? kCreated : 0));
  }
  // Ends the child if the test returns before waiting for it, since a held child would otherwise
  // stay behind. A status of -1 means not yet waited for; once waitpid has stored the real one,
  // the destructor does nothing.
  struct Reaped {
    pid_t pid;
    int status = -1;
    ~Reaped() {
      if (status != -1) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{child};
  // Kept for later instead of asserted at once: the child has to be let go and waited for whatever
  // the answer is.
  const ::testing::AssertionResult there =
      stops.reached("the first entry made in the images folder");
  // Sent while the child is still held. After let_go() the creation could finish before the signal
  // arrived.
  if (there) ::kill(child, stop_signal);
  stops.let_go();
  // waitpid may be interrupted by a signal to this process, and is then simply called again.
  while (::waitpid(child, &reaped.status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(there);
  ASSERT_TRUE(WIFEXITED(reaped.status)) << "wait status " << reaped.status;
  const int seen = WEXITSTATUS(reaped.status);
  ASSERT_NE(seen, 125) << "the child could not be held";
  EXPECT_TRUE((seen & kShutdownAsked) != 0) << "the copy made no entry";
  ASSERT_FALSE((seen & kCreated) != 0);
  // The same text as before: the grid given to "other.png" is gone again, and the 3 by 3 entry
  // that was there from the start is untouched.
  EXPECT_EQ(read_file(project.manifest), before);
  EXPECT_EQ(testing::entry_names(project.images),
            (std::vector<std::string>{"other.png", "walk_01.png", "walk_02.png"}));
}

TEST(CreateAnimation, NoFreeDuplicateName) {
  AnimationProject project("\n[compositions.\"walk_02.png\"]\nrows = 3\ncols = 3\n");
  // 4294967295 is the largest 32-bit number. "walk_02-1.png" is free, yet the creation fails:
  // numbering goes on from the highest number in use and does not fill gaps.
  write_tui_image(project.images / "walk_02-4294967295.png");
  const std::string before = read_file(project.manifest);
  EXPECT_THAT(project.create(grid_setup("march", {"walk_02.png"})),
              testing::FailsWith("no free duplicate name for walk_02.png"));
  EXPECT_EQ(read_file(project.manifest), before);
}

// The unclosed array is not valid TOML, so the creation fails while loading. The broken text must
// still be there afterwards, for its owner to repair.
TEST(CreateAnimation, AnUnreadableManifestFailsBeforeAnyChange) {
  AnimationProject project;
  write_file(project.manifest, "font_name = [\n");
  EXPECT_FALSE(project.create(standard_setup("strut", {"walk_01.png"})).has_value());
  EXPECT_EQ(read_file(project.manifest), "font_name = [\n");
}

}  // namespace
}  // namespace tallowick
