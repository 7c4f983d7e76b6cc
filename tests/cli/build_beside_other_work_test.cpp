// A build of a project beside other work on it, through the built program on
// disk: an import with its own build that lands while the build is under way,
// a settings change that lands while it waits for its build lock,
// a deletion asked for before the build has taken its build lock, and another
// terminal that moves the project folder once the build has put its outputs
// in place. On the test's own file system, on bindfs and on exFAT through
// exfat-fuse, with the kernel's locks taken or refused where that changes the
// program's way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "font_build/build_lock.h"
#include "font_build/glyph_lock.h"
#include "project/discovery.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::KernelLocks;
using testing::Place;
using testing::Ran;
using testing::read_file;
using testing::StepStops;

const std::vector<std::string> kArrow = {"..#..", ".###.", "#####", "..#..", "..#.."};
const std::vector<std::string> kBar = {"#####", "#####", ".....", ".....", "#####"};

// A read of the file `name` by the program.
StepStops::Step reads_file(std::string_view name) {
  return [name = std::string(name)](const StepStops::Call& call) {
    return (call.acts & StepStops::kRead) != 0 && call.path.filename() == name;
  };
}

// A project `demo` with one picture imported, in a fresh home of the row's
// place.
template <typename Row = Place>
class BuildBesideOtherWork : public testing::InPlace<Row> {
 protected:
  using testing::InPlace<Row>::run;
  void SetUp() override {
    testing::InPlace<Row>::SetUp();
    if (this->IsSkipped()) return;
    home_.emplace();
    project_ = home_->work() / "demo";
    ASSERT_EQ(run({"new-project", "demo"}).status, 0);
    testing::write_picture_png(home_->root() / "drops" / "arrow.png", kArrow, 3);
    testing::write_picture_png(home_->root() / "drops" / "bar.png", kBar, 3);
    const Ran imported = run({"use-project", "demo", "create", "glyph", "--input",
                              (home_->root() / "drops" / "arrow.png").string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  void TearDown() override { home_.reset(); }

  std::optional<testing::HermeticHome> home_;
  fs::path project_;
};

// Another terminal's import with its own build (`create glyph --input bar.png
// --build`) that lands while a build of the project is under way, the build
// held by a stop at a system call: either at its step on its build lock, before
// it has the lock, or at its read of the project's picture, holding it. An
// import landed before the build took its lock is in that build's outputs; one
// landed after is left to the import's own build, which waits for the held
// one to place its outputs and then places its own. Either way the outputs
// last placed, and the glyph lock, are those a build of the project writes
// afterwards, with the picture in.
struct Landing {
  const char* what;
  bool holding_the_lock;  // the held build has its build lock as the import lands
};

void PrintTo(const Landing& landing, std::ostream* out) { *out << landing.what; }

class BuildBesideAnImport : public BuildBesideOtherWork<std::tuple<Place, Landing>> {};

// A call of the program on the project's build lock, by its name.
bool names_build_lock(const StepStops::Call& call) {
  return call.path.filename() == kBuildLockFileName || call.to.filename() == kBuildLockFileName;
}

std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
    }
  }
  return out;
}

TEST_P(BuildBesideAnImport, TheLastOutputsPlacedHoldTheImportedPicture) {
  const Landing& landing = std::get<1>(GetParam());
  const std::vector<std::string> importing = {
      "use-project", "demo",    "create",
      "glyph",       "--input", (home_->root() / "drops" / "bar.png").string(),
      "--build"};
  testing::StoppableRun build({"use-project", "demo", "build"}, locks());
  Ran built;
  Ran imported;
  if (!landing.holding_the_lock) {
    ASSERT_TRUE(build.hold_at(names_build_lock, "the build's step on its build lock"));
    imported = run(importing);
    build.let_go();
    built = build.resume();
  } else {
    ASSERT_TRUE(build.stop_at(reads_file("arrow.png"), "the build's read of its picture"));
    // The import's build, once the picture has landed, goes on from its
    // first step on the build lock while the held build goes on too.
    const fs::path landed = project_ / "images" / "bar.png";
    testing::StoppableRun other(importing, locks());
    ASSERT_TRUE(other.hold_at(
        [landed](const StepStops::Call& call) {
          return names_build_lock(call) && fs::exists(landed);
        },
        "the import's build at the build lock"));
    other.let_go();
    built = build.resume();
    imported = other.resume();
  }
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(imported.status, 0) << imported.err;

  const fs::path glyph_lock = project_ / kGlyphLockFileName;
  const fs::path outputs = project_ / "build";
  const std::string lock_left = read_file(glyph_lock);
  const auto outputs_left = files_below(outputs);
  EXPECT_NE(read_file(outputs / "glyph-map.json").find("\"bar.png\""), std::string::npos);
  const Ran again = run({"use-project", "demo", "build"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(lock_left, read_file(glyph_lock));
  EXPECT_EQ(outputs_left, files_below(outputs));
}

const Place kPlacesWithLocks[] = {
    {"local", std::nullopt, KernelLocks::Taken},
    {"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
    {"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken},
};

const Landing kLandings[] = {{"before its build lock", false},
                             {"once it holds its build lock", true}};

INSTANTIATE_TEST_SUITE_P(Places, BuildBesideAnImport,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kLandings)),
                         testing::place_case_row_name<Landing>);

// A settings change that lands while a build of the project waits at its
// step on its build lock, made by another terminal's command or by the user's
// edit of the manifest: the build goes by the manifest as it stands once it
// holds the lock. Its outputs, its glyph lock, the project's entries and its
// report are those of a build run afterwards.
struct SettingsChange {
  const char* what;
  std::vector<std::string> command;  // run when not empty, else the manifest is edited
  std::string manifest_from;
  std::string manifest_to;
  const char* out_dir;  // where the outputs go once the change has landed
};

void PrintTo(const SettingsChange& change, std::ostream* out) { *out << change.what; }

class BuildBesideASettingsChange : public BuildBesideOtherWork<std::tuple<Place, SettingsChange>> {
};

TEST_P(BuildBesideASettingsChange, TheOutputsFollowTheManifestAsItStandsUnderTheLock) {
  const SettingsChange& change = std::get<1>(GetParam());
  testing::StoppableRun build({"use-project", "demo", "build"}, locks());
  ASSERT_TRUE(build.hold_at(names_build_lock, "the build's step on its build lock"));
  if (!change.command.empty()) {
    const Ran changed = run(change.command);
    ASSERT_EQ(changed.status, 0) << changed.err;
  } else {
    const fs::path manifest = project_ / kManifestFileName;
    std::string text = read_file(manifest);
    const size_t at = text.find(change.manifest_from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, change.manifest_from.size(), change.manifest_to);
    testing::write_file(manifest, text);
  }
  build.let_go();
  const Ran built = build.resume();
  ASSERT_EQ(built.status, 0) << built.err;

  const fs::path outputs = project_ / change.out_dir;
  const std::vector<std::string> entries = testing::entry_names(project_);
  const std::string lock_left = read_file(project_ / kGlyphLockFileName);
  const auto outputs_left = files_below(outputs);
  const Ran again = run({"use-project", "demo", "build"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(built.out, again.out);
  EXPECT_EQ(entries, testing::entry_names(project_));
  EXPECT_EQ(lock_left, read_file(project_ / kGlyphLockFileName));
  EXPECT_EQ(outputs_left, files_below(outputs));
}

const SettingsChange kSettingsChanges[] = {
    {"an inverted glyph",
     {"use-project", "demo", "configure", "glyph", "arrow.png", "--invert", "on"},
     "",
     "",
     "build"},
    {"a grid",
     {"use-project", "demo", "configure", "grid-glyph", "arrow.png", "--rows", "1", "--cols", "2"},
     "",
     "",
     "build"},
    {"the font's name", {}, "font_name = \"Demo\"", "font_name = \"Arrows\"", "build"},
    {"the output folder", {}, "out_dir = \"build\"", "out_dir = \"dist\"", "dist"},
};

INSTANTIATE_TEST_SUITE_P(Places, BuildBesideASettingsChange,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kSettingsChanges)),
                         testing::place_case_row_name<SettingsChange>);

// A build held right after it took its project (at its read of the manifest
// through the folder held, which follows the record of its work or, where the
// kernel's locks are refused, its own lock file), before it has taken its
// build lock: a deletion asked for then is refused, naming the build by its
// process (the build lock is not there yet), and deletes nothing; the build
// then goes on to its end.
using DeletionBesideABuild = BuildBesideOtherWork<>;

// The build's lock file of its hold named (made there, or moved or linked
// there from a temporary name).
bool names_its_hold(const StepStops::Call& call) {
  const fs::path named = (call.acts & StepStops::kMove) != 0 ? call.to : call.path;
  const std::string name = named.filename().string();
  return (call.acts & (StepStops::kMake | StepStops::kMove)) != 0 &&
         name.starts_with(".tallowick-hold-build-") && name.ends_with(".lock");
}

TEST_P(DeletionBesideABuild, BeforeItsBuildLockNamesTheBuildByItsProcess) {
  testing::StoppableRun build({"use-project", "demo", "build"}, locks());
  ASSERT_TRUE(build.stop_at(names_its_hold, "the build's hold of its project"));
  ASSERT_TRUE(build.stop_at(reads_file(kManifestFileName), "the build's read of its manifest"));
  ASSERT_FALSE(fs::exists(project_ / kBuildLockFileName));
  const std::vector<std::string> before = testing::entry_names(project_);

  const Ran refused = run({"delete-project", "demo"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "a build of this project is running (process " +
                             std::to_string(build.pid()) + "); wait before deleting a project\n");
  EXPECT_EQ(testing::entry_names(project_), before);

  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::is_regular_file(project_ / "images" / "arrow.png"));
}

const Place kPlaces[] = {
    {"local", std::nullopt, KernelLocks::Taken},
    {"local without kernel locks", std::nullopt, KernelLocks::Refused},
    {"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
    {"bindfs without kernel locks", testing::FuseKind::Bindfs, KernelLocks::Refused},
    {"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken},
    {"exFAT without kernel locks", testing::FuseKind::Exfat, KernelLocks::Refused},
};

INSTANTIATE_TEST_SUITE_P(Places, DeletionBesideABuild, ::testing::ValuesIn(kPlaces),
                         testing::place_row_name);

// A build held right after it put its outputs in place (the output folder
// named) while another terminal moves the project folder away (`mv demo
// demo-old`): the build succeeds, and its report, as text or as JSON, names
// the files where they are now, as a build of the moved project reports
// them.
struct Report {
  const char* what;
  std::vector<std::string> flags;
};

void PrintTo(const Report& report, std::ostream* out) { *out << report.what; }

class MovedAfterItsOutputs : public testing::InPlace<std::tuple<Place, Report>> {};

StepStops::Step names_output_folder(const fs::path& project) {
  const fs::path outputs = fs::weakly_canonical(project) / "build";
  return [outputs](const StepStops::Call& call) {
    const fs::path named = (call.acts & StepStops::kMove) != 0 ? call.to : call.path;
    return (call.acts & (StepStops::kMake | StepStops::kMove)) != 0 && named == outputs;
  };
}

TEST_P(MovedAfterItsOutputs, ReportsTheOutputsWhereTheyAre) {
  testing::HermeticHome home;
  const fs::path project = home.work() / "demo";
  const fs::path moved = home.work() / "demo-old";
  ASSERT_EQ(run({"new-project", "demo"}).status, 0);
  testing::write_picture_png(home.root() / "drops" / "arrow.png", kArrow, 3);
  const Ran imported = run({"use-project", "demo", "create", "glyph", "--input",
                            (home.root() / "drops" / "arrow.png").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::vector<std::string>& flags = std::get<1>(GetParam()).flags;

  std::vector<std::string> args = {"use-project", "demo", "build"};
  args.insert(args.end(), flags.begin(), flags.end());
  testing::StoppableRun build(args, locks());
  ASSERT_TRUE(build.stop_at(names_output_folder(project), "the build's outputs put in place"));
  fs::rename(project, moved);
  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");
  EXPECT_FALSE(fs::exists(project));
  EXPECT_TRUE(fs::is_regular_file(moved / "build" / "demo.ttf"));

  std::vector<std::string> again = {"use-project", "demo-old", "build"};
  again.insert(again.end(), flags.begin(), flags.end());
  const Ran reference = run(again);
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(built.out, reference.out);
}

const Report kReports[] = {{"text", {}}, {"json", {"--json"}}};

INSTANTIATE_TEST_SUITE_P(Places, MovedAfterItsOutputs,
                         ::testing::Combine(::testing::ValuesIn(kPlacesWithLocks),
                                            ::testing::ValuesIn(kReports)),
                         testing::place_case_row_name<Report>);

}  // namespace
}  // namespace tallowick
